// SRXProxyingDevice: the phone end. It files the wrist device's logs in a folder per wrist device
// inside the phone's crash-log folder, keeps the device's latest metadata beside them, answers its
// tasking requests from the tasking files found there, asks it for a transfer for a local client and
// follows the job until the wrist reports its end or the phone gives up.
//
// Invariants:
// - Peer-supplied names ("proxied_dev", "subdir", "name", "faultledger_key", "forFaultledgerKey")
//   are checked before any path is built from them: no path leaves the device folder.
// - A stored log is never overwritten; a different file of the same name is kept beside it.
// - Every waiting completion callback is called exactly once, with the job's status.
#pragma once

#include <Ferrimond/communicator.h>
#include <Ferrimond/metadata.h>

#include <foundation/value.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ferrimond {

// One path component a peer names: non-empty, no "/", not "." or "..".
bool isSafeComponent(const std::string &name);
// A relative folder a peer names: empty, or components joined by "/", each safe; no leading "/".
bool isSafeSubdir(const std::string &subdir);
// Where a file with this metadata lands under the crash-log folder `root`:
// root/"ProxiedDevice-<proxied_dev>"[/subdir]/name, or none when a name is refused.
std::optional<std::string> destinationForMetadata(const std::string &root, const platform::Value &metadata);

class SRXProxyingDevice : public SRXCommunicator {
public:
    using CompletionHandler = std::function<void(int64_t status)>;
    static std::shared_ptr<SRXProxyingDevice>
    create(std::string root = "/var/mobile/Library/Logs/Faultledger");

    bool ensureParentDirectoryExists(const std::string &path);
    void handle_updateProxiedDeviceMetadata(const platform::Value &message);
    void updateProxiedDeviceMetadata(const platform::Value &metadata);
    void handle_sendTaskingUpdate(const platform::Value &message);
    void sendTaskingUpdateForFaultledgerKey(const std::string &key, const std::vector<std::string> &routings);
    void requestLogTransfer(int64_t group, CompletionHandler handler);
    void handle_jobStatus(const platform::Value &message);
    void jobStatus(int64_t status);
    void abort();
    std::optional<std::string> lastStatus() const;
    // Completion callbacks handed to the global queue and not yet returned.
    size_t callbacksRunning() const { return running_.load(); }

    // Where a file the wrist named lands, or none when its names are refused.
    std::optional<std::string> destinationFor(const platform::Value &metadata) const;
    std::string deviceFolder(const std::string &key) const;
    const std::string &root() const { return root_; }

protected:
    void incomingResource(const std::string &path, const platform::Value &metadata) override;

private:
    explicit SRXProxyingDevice(std::string root);
    bool storeFile(const std::string &from, const std::string &destination);

    std::string root_;
    SRXMetadata metadata_;
    mutable std::mutex mutex_;
    std::vector<CompletionHandler> handlers_;
    std::optional<std::string> lastStatus_;
    std::atomic<size_t> running_{0};
};

} // namespace ferrimond
