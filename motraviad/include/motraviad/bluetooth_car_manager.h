// The Bluetooth car manager's rules over the calls it makes of the phone's Bluetooth library: one
// session under "com.corvane.motravia", attached on first use and waited for at most 20 seconds on
// the platform clock, dropped at a failure event so the next use attaches again; cars are the
// connected devices offering the in-car service (bit 18 of their services mask).
#pragma once

#include <motraviad/car_managers.h>

#include <dispatch/queue.h>
#include <dispatch/semaphore.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace motraviad {

// The Bluetooth library's calls the manager relies on.
class MVKBluetoothClient {
public:
    using Handle = uint64_t;
    enum class SessionEvent { Attached, Detached, Terminated, Failed };
    using SessionCallback = std::function<void(Handle session, SessionEvent event, int32_t result)>;
    virtual ~MVKBluetoothClient() = default;
    // 0 when asked; the session then arrives through `callback` on `queue`.
    virtual int32_t attachSession(const std::string &name, platform::QueueRef queue,
                                  SessionCallback callback) = 0;
    virtual void detachSession(Handle session) = 0;
    virtual std::optional<Handle> defaultLocalDevice(Handle session) = 0;
    virtual std::vector<Handle> connectedDevices(Handle localDevice, size_t maximum) = 0;
    virtual std::vector<Handle> pairedDevices(Handle localDevice, size_t maximum) = 0;
    virtual std::optional<uint32_t> supportedServices(Handle device) = 0;
    // The address as text into `buffer` (NUL-terminated); false on failure.
    virtual bool addressString(Handle device, char *buffer, size_t size) = 0;
    virtual int32_t createPairingAgent(Handle session, Handle *agent) = 0;
    virtual int32_t deletePairedDevice(Handle agent, Handle device) = 0;
    virtual void destroyPairingAgent(Handle agent) = 0;
};

inline constexpr uint32_t kMVKMotrelServiceBit = 1u << 18;
inline constexpr size_t kMVKMaximumDevices = 256;

class MVKBluetoothSessionContext {
public:
    explicit MVKBluetoothSessionContext(std::shared_ptr<MVKBluetoothClient> client)
        : client_(std::move(client)) {}
    ~MVKBluetoothSessionContext() { invalidate(); }
    void setSession(MVKBluetoothClient::Handle session);
    // Waits at most 20 seconds on the platform clock for a session.
    void waitOnSession();
    void invalidate();
    std::optional<MVKBluetoothClient::Handle> session() const;

private:
    std::shared_ptr<MVKBluetoothClient> client_;
    mutable std::mutex mutex_;
    std::optional<MVKBluetoothClient::Handle> session_;
    platform::Semaphore semaphore_{0};
};

class MVKBluetoothClientCarManager : public MVKBluetoothCarManager {
public:
    explicit MVKBluetoothClientCarManager(std::shared_ptr<MVKBluetoothClient> client);

    std::set<std::string> connectedCarBluetoothAddresses() override;
    bool unpairWithBluetoothAddress(const std::string &address) override;

private:
    void performSessionBlock(const std::function<void(MVKBluetoothSessionContext &)> &block);
    std::optional<std::string> addressForDevice(MVKBluetoothClient::Handle device);
    bool deviceSupportsMotrel(std::optional<MVKBluetoothClient::Handle> device);

    std::shared_ptr<MVKBluetoothClient> client_;
    std::shared_ptr<MVKBluetoothSessionContext> sessionContext_;
    platform::QueueRef sessionQueue_ = platform::Queue::serial("com.corvane.motravia.BTSession");
};

} // namespace motraviad
