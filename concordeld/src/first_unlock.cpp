/*
 * Watches for the first unlock after boot and calls back on each notification until the key bag
 * reports the device unlocked, then unregisters. The notification handler reaches the shared state
 * weakly, so it does nothing once the watch is destroyed.
 */
#include <concordeld/sync_state.h>

#include <Concordel/framework.h>
#include <Dormath/key_bag.h>
#include <Helmkit/log.h>

#include <xpc/notify.h>

#include <mutex>

struct CNDFirstUnlockWatch::State {
    std::mutex mutex;
    int token = -1;
    void cancel(const std::string &who) {
        std::lock_guard lock(mutex);
        // A token of -1 means not registered, which makes a second cancel harmless.
        if (token < 0)
            return;
        CNYLogInitIfNeeded().logf(7, "%@ unregistering for keyback notifications", who);
        platform::xpc::notify::cancel(token);
        token = -1;
    }
};

CNDFirstUnlockWatch::CNDFirstUnlockWatch(std::string who, platform::QueueRef queue,
                                         std::function<void()> onUnlock)
    : state_(std::make_shared<State>()) {
    CNYLogInitIfNeeded().logf(7, "%@ registering for keyback notifications", who);
    std::weak_ptr<State> weak = state_;
    int token = -1;
    platform::xpc::notify::registerDispatch(Dormath::kDMHFirstUnlockNotification, &token, std::move(queue),
                                            [weak, who, onUnlock](int) {
                                                auto state = weak.lock();
                                                if (!state)
                                                    return;
                                                CNYLogInitIfNeeded().logf(7, "%@ Keybag state changed", who);
                                                if (Dormath::DMHDeviceUnlockedSinceBoot() == 1)
                                                    state->cancel(who);
                                                // Runs even if the key bag does not yet report an
                                                // unlock; in that case the registration stays in
                                                // place.
                                                onUnlock();
                                            });
    {
        std::lock_guard lock(state_->mutex);
        state_->token = token;
    }
    // Covers an unlock from before the token was stored, when the handler's own cancel would have
    // found -1. This path does not call onUnlock.
    if (Dormath::DMHDeviceUnlockedSinceBoot() == 1)
        state_->cancel(who);
}

CNDFirstUnlockWatch::~CNDFirstUnlockWatch() {
    std::lock_guard lock(state_->mutex);
    if (state_->token >= 0)
        platform::xpc::notify::cancel(state_->token);
    state_->token = -1;
}
