// The daemon's directory: the device's own facts, the registry's active paired device, the keychain.
#include <TellisDaemon/peer_directory.h>

#include <FarloRegistry/pairing_keys.h>
#include <FarloRegistry/properties.h>
#include <FarloRegistry/registry.h>

#include <Tessivo/device_property.h>

#include <foundation/notification_center.h>

#include <mutex>

namespace tellis {

using namespace platform;

namespace {

FarloRegistry::KeySlot slot(bool next) {
    return next ? FarloRegistry::KeySlot::Next : FarloRegistry::KeySlot::Current;
}

// The paired device is read from the registry once and again after each pairing change it announces.
class RegistryDirectory : public PeerDirectory {
public:
    RegistryDirectory() {
        auto &centre = NotificationCenter::defaultCenter();
        for (const char *name : {FarloRegistry::FRPairedDeviceRegistryDeviceDidPairNotification,
                                 FarloRegistry::FRPairedDeviceRegistryDeviceDidUnpairNotification})
            tokens_.push_back(centre.addObserver(name, nullptr, [this](const Notification &) {
                std::lock_guard lock(mutex_);
                cached_ = false;
            }));
    }
    // A property that is absent, not text or empty gives the fixed fallback, so the caller gets a
    // non-empty identifier in every case.
    std::string localIdentifier() override {
        auto udid = Tessivo::deviceProperty(Tessivo::kUniqueDeviceIDKey);
        return udid && udid->isText() && !udid->asText()->empty() ? *udid->asText()
                                                                  : std::string("unidentified-device");
    }
    // Answers from the cache when it holds, otherwise reads the registry with the mutex released
    // and stores the result under a second lock. Two callers that both find the cache stale may
    // both read; the later store stays.
    std::optional<PairedPeer> pairedPeer() override {
        {
            std::lock_guard lock(mutex_);
            if (cached_)
                return peer_;
        }
        // Stays empty when no device is active. That answer is cached like any other, so the
        // registry is not asked again until a pairing notification arrives.
        std::optional<PairedPeer> peer;
        if (auto device = FarloRegistry::FRPairedDeviceRegistry::sharedInstance().getActivePairedDevice()) {
            // A property the device lacks becomes an empty string, so a missing name or product
            // type does not hide the peer.
            auto text = [&](const char *property) {
                auto value = device->valueForProperty(property);
                return value ? value->textOr() : std::string();
            };
            peer =
                PairedPeer{device->deviceID(), device->pairingID(), text(FarloRegistry::FRDevicePropertyName),
                           text(FarloRegistry::FRDevicePropertyProductType)};
        }
        std::lock_guard lock(mutex_);
        peer_ = peer;
        cached_ = true;
        return peer;
    }
    // The three key methods pass straight to FarloRegistry and keep nothing here, so the cache and
    // its mutex play no part; `next` picks the slot they act on.
    Result<Data> key(const std::string &pairingID, bool next) override {
        return FarloRegistry::pairingKey(pairingID, slot(next));
    }
    Status setKey(const std::string &pairingID, bool next, const Data &key) override {
        return FarloRegistry::setPairingKey(pairingID, slot(next), key);
    }
    Status removeKey(const std::string &pairingID, bool next) override {
        return FarloRegistry::removePairingKey(pairingID, slot(next));
    }
    // Each call adds two observers and drops none, so a second watcher joins the first instead of
    // replacing it. `changed` is called without a test for empty, so it must hold a function.
    void watch(std::function<void()> changed) override {
        std::lock_guard lock(mutex_);
        auto &centre = NotificationCenter::defaultCenter();
        for (const char *name : {FarloRegistry::FRPairedDeviceRegistryDeviceDidPairNotification,
                                 FarloRegistry::FRPairedDeviceRegistryDeviceDidUnpairNotification})
            tokens_.push_back(
                centre.addObserver(name, nullptr, [changed](const Notification &) { changed(); }));
        // The registry announces only what a read finds changed; reading once now starts that.
        FarloRegistry::FRPairedDeviceRegistry::sharedInstance().getDevices();
    }

private:
    std::mutex mutex_;
    std::vector<ObserverToken> tokens_;
    // Kept apart from peer_ because an empty peer_ has two meanings: with this true, the registry
    // was read and had no active device; with this false, peer_ must not be used. Both are read
    // and written under mutex_.
    bool cached_ = false;
    std::optional<PairedPeer> peer_;
};

} // namespace

std::shared_ptr<PeerDirectory> makeRegistryDirectory() { return std::make_shared<RegistryDirectory>(); }

} // namespace tellis
