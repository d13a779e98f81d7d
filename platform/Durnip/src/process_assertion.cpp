// Process assertions (see Durnip/process_assertion.h).
#include <Durnip/process_assertion.h>

#include "service_queue.h"

#include <gantreyd/client.h>
#include <gantreyd/protocol.h>

#include <mutex>
#include <optional>

using platform::Value;

namespace Durnip {

// Shared by the assertion and the reply callback, so an answer that comes after the assertion is
// destroyed still finds a live mutex and the invalidated flag.
struct DRPProcessAssertion::State {
    std::mutex mutex;
    std::optional<uint64_t> granted; // gantreyd's identifier while held
    bool invalidated = false;

    // Needs only the identifier, so it works after the assertion is gone. The reply is ignored.
    static void release(uint64_t assertion) {
        gantreyd::Client::shared().callAsync(gantreyd::InvalidateAssertionRequest{assertion},
                                             detail::serviceQueue(), [](std::optional<Value>) {});
    }
};

DRPProcessAssertion::DRPProcessAssertion(std::string bundleIdentifier, int64_t flags, int64_t reason,
                                         std::string name, Handler handler)
    : state_(std::make_shared<State>()) {
    gantreyd::Client::shared().callAsync(
        gantreyd::AcquireAssertionRequest{std::move(bundleIdentifier), flags, reason, std::move(name)},
        detail::serviceQueue(), [state = state_, handler = std::move(handler)](std::optional<Value> reply) {
            const bool granted = reply && (*reply)[gantreyd::key::kGranted].asBool().value_or(false);
            auto assertion = reply ? (*reply)[gantreyd::key::kAssertion].asUInt64() : std::nullopt;
            bool lateRelease = false;
            {
                std::lock_guard lock(state->mutex);
                // The flag is read and the identifier stored under one lock, so either this
                // callback or invalidate() releases the assertion, not both. The request itself
                // goes out after the lock is dropped.
                if (granted && assertion) {
                    if (state->invalidated)
                        lateRelease = true;
                    else
                        state->granted = assertion;
                }
            }
            if (lateRelease)
                State::release(*assertion);
            // Reports gantreyd's answer, so the handler can hear true for an assertion that was
            // invalidated meanwhile and is already being released.
            if (handler)
                handler(granted && assertion.has_value());
        });
}

DRPProcessAssertion::~DRPProcessAssertion() { invalidate(); }

// Taking the identifier out leaves none behind, so an explicit call followed by the destructor's
// sends one release.
void DRPProcessAssertion::invalidate() {
    std::optional<uint64_t> held;
    {
        std::lock_guard lock(state_->mutex);
        state_->invalidated = true;
        held = std::exchange(state_->granted, std::nullopt);
    }
    if (held)
        State::release(*held);
}

// False until the grant has arrived, and again once invalidated.
bool DRPProcessAssertion::isValid() const {
    std::lock_guard lock(state_->mutex);
    return state_->granted.has_value();
}

} // namespace Durnip
