// The keychain's view of its caller.
#include "keychain_client.h"

#include "hooks.h"

#include <security/entitlements.h>

#include <foundation/bundle.h>

#include <filesystem>
#include <mutex>

namespace platform::security::detail {

namespace {

// The mutex guards the provider below; both are function-local statics, so a provider can be set
// during static initialisation.
std::mutex &lockStateMutex() {
    static std::mutex m;
    return m;
}
std::function<keychain::LockState()> &lockStateProvider() {
    static std::function<keychain::LockState()> provider;
    return provider;
}

} // namespace

std::vector<std::string> clientAccessGroups() {
    {
        Hooks &h = hooks();
        std::lock_guard lock(h.mutex);
        // An override is returned as it is, so an empty one would break the promise of a non-empty
        // list that newItem builds on.
        if (h.accessGroups)
            return *h.accessGroups;
    }
    std::vector<std::string> groups;
    if (auto self = Task::createForSelf()) {
        if (auto list = self->copyValueForEntitlement("keychain-access-groups"); list && list->isArray()) {
            for (const Value &g : *list->asArray())
                if (g.isText() && !g.asText()->empty())
                    groups.push_back(*g.asText());
        }
        // The identifier is appended even when entitlement groups exist. Groups "T.shared" with
        // the identifier "T.app" give both, and new items go to "T.shared" by default.
        if (auto identifier = self->copyValueForEntitlement("application-identifier");
            identifier && identifier->isText() && !identifier->asText()->empty())
            groups.push_back(*identifier->asText());
    }
    if (groups.empty()) {
        if (auto identifier = Bundle::main()->bundleIdentifier(); identifier && !identifier->empty())
            groups.push_back(*identifier);
    }
    if (groups.empty()) {
        std::error_code ec;
        // If the link can't be read the name is an empty string, but it is still pushed, so
        // front() stays valid.
        groups.push_back(std::filesystem::read_symlink("/proc/self/exe", ec).filename().string());
    }
    return groups;
}

keychain::LockState currentLockState() {
    {
        Hooks &h = hooks();
        std::lock_guard lock(h.mutex);
        if (h.lockState)
            return *h.lockState;
    }
    std::function<keychain::LockState()> provider;
    {
        std::lock_guard lock(lockStateMutex());
        // The provider is copied out and called after the lock is released, so it may itself call
        // setLockStateProvider without deadlocking.
        provider = lockStateProvider();
    }
    return provider ? provider() : keychain::LockState{};
}

bool accessibilityMet(const std::string &accessibility, const keychain::LockState &state) {
    using namespace keychain;
    if (accessibility == kAccessibleAlways || accessibility == kAccessibleAlwaysThisDeviceOnly)
        return true;
    if (accessibility == kAccessibleAfterFirstUnlock ||
        accessibility == kAccessibleAfterFirstUnlockThisDeviceOnly)
        return state.unlockedSinceBoot;
    // Anything not named above needs an unlocked device, and that includes an empty or unknown
    // text, so an item without the attribute gets the strictest rule.
    return state.unlocked;
}

} // namespace platform::security::detail

namespace platform::security::keychain {

// An empty function brings back the default state. A call already under way may still finish with
// the old provider, so what it captures must outlive that call.
void setLockStateProvider(std::function<LockState()> provider) {
    std::lock_guard lock(detail::lockStateMutex());
    detail::lockStateProvider() = std::move(provider);
}

} // namespace platform::security::keychain
