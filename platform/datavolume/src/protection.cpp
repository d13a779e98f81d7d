// The gate of the data volume: each judgement reads the lock state afresh, from the key bag or the
// provider standing in for it.
#include <datavolume/protection.h>

#include <Dormath/key_bag.h>

#include <memory>
#include <mutex>

namespace datavolume {

using platform::files::ProtectedAccess;
using platform::files::ProtectionClass;

namespace {

struct ProviderHolder {
    std::mutex mutex;
    std::shared_ptr<const LockStateProvider> provider;
};

ProviderHolder &holder() {
    static auto *h = new ProviderHolder; // never destroyed: files may be opened while the process exits
    return *h;
}

bool unlocked(const DeviceLockState &state) { return state.lockState == 0 || state.lockState == 3; }

} // namespace

void setLockStateProvider(LockStateProvider provider) {
    ProviderHolder &h = holder();
    std::lock_guard lock(h.mutex);
    h.provider = provider ? std::make_shared<const LockStateProvider>(std::move(provider)) : nullptr;
}

DeviceLockState currentLockState() {
    std::shared_ptr<const LockStateProvider> provider;
    {
        ProviderHolder &h = holder();
        std::lock_guard lock(h.mutex);
        provider = h.provider;
    }
    if (provider)
        return (*provider)();
    return DeviceLockState{Dormath::DMHGetDeviceLockState(), Dormath::DMHDeviceUnlockedSinceBoot() == 1};
}

bool protectionAllows(ProtectionClass protection, ProtectedAccess access, const DeviceLockState &state) {
    switch (protection) {
    case ProtectionClass::None:
        return true;
    case ProtectionClass::A:
        return unlocked(state);
    case ProtectionClass::B:
        // Made with the class's public key, so a new file can be written while locked; reading it
        // back, or reopening an existing one, needs the device unlocked.
        return access == ProtectedAccess::Create || unlocked(state);
    case ProtectionClass::C:
        break;
    }
    return state.unlockedSinceBoot;
}

void enableFileProtection() {
    platform::files::setProtectionGate([](ProtectionClass protection, ProtectedAccess access) {
        return protection == ProtectionClass::None ||
               protectionAllows(protection, access, currentLockState());
    });
}

} // namespace datavolume
