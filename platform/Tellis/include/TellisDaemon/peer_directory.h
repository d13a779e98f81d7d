// Who this device is and who its paired device is, with the pairing keys: what a link's daemon asks
// of the registry, the device facts and the keychain (or, in one process, of a test).
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tellis {

struct PairedPeer {
    std::string identifier;
    std::string pairingID;
    std::string name;
    std::string model;
};

class PeerDirectory {
public:
    virtual ~PeerDirectory() = default;
    virtual std::string localIdentifier() = 0;
    // The active paired device, or none.
    virtual std::optional<PairedPeer> pairedPeer() = 0;
    // `next`: the key a running roll leads to.
    virtual platform::Result<platform::Data> key(const std::string &pairingID, bool next) = 0;
    virtual platform::Status setKey(const std::string &pairingID, bool next, const platform::Data &key) = 0;
    virtual platform::Status removeKey(const std::string &pairingID, bool next) = 0;
    // Called (on any thread) when the paired device may have changed.
    virtual void watch(std::function<void()> changed) = 0;
};

// The device's own: its "UniqueDeviceID" fact, the registry's active paired device and the pairing
// keys in the keychain.
std::shared_ptr<PeerDirectory> makeRegistryDirectory();

} // namespace tellis
