// Clients of the paired-sync daemon: CNYConnection asks for a sync through the connection endpoint,
// CNYToolClient speaks the tool endpoint, CNYDeviceSyncStateQuery asks the query service.
#pragma once

#include <Concordel/activity_info.h>
#include <Concordel/sync_options.h>

#include <foundation/result.h>
#include <xpc/interface.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class CNYConnection;

class CNYConnectionDelegate {
public:
    virtual ~CNYConnectionDelegate() = default;
    virtual void connectionDidBecomeInvalid(CNYConnection &) {}
};

class CNYConnection : public std::enable_shared_from_this<CNYConnection> {
public:
    // The delegate is held weakly and told when the connection ends.
    static std::shared_ptr<CNYConnection> make(std::weak_ptr<CNYConnectionDelegate> delegate);
    ~CNYConnection();
    // Asks for a session with default options.
    void startSync();
    void startSyncWithOptions(const CNYSyncOptions &options);
    void invalidate();

private:
    std::weak_ptr<CNYConnectionDelegate> delegate_;
    std::shared_ptr<platform::xpc::InterfaceConnection> connection_;
};

class CNYToolClient {
public:
    CNYToolClient();
    ~CNYToolClient();
    // The descriptions of the default folder in listing order, or the connection's error.
    platform::Result<std::vector<CNYActivityInfo>> orderedActivityInfos();
    void startSyncWithOptions(const CNYSyncOptions &options);
    void clearCurrentResumeContext();

private:
    std::shared_ptr<platform::xpc::InterfaceConnection> connection_;
};

// The device sync state from the query service, or the connection's error.
platform::Result<uint64_t> CNYQueryDeviceSyncState();
