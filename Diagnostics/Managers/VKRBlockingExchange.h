// The holder a blocking exchange waits on: the completion writes the outcome into the holder and
// signals its semaphore; the caller takes the outcome only when its wait succeeded. The holder is
// shared with the completion, so a reply that comes after the wait ran out lands there and goes
// nowhere else.
#pragma once

#include "VKRConnectionManager.h"

#include <dispatch/semaphore.h>

#include <memory>
#include <mutex>

namespace Diagnostics {

struct VKRExchangeOutcome {
    std::optional<platform::Value> reply;
    std::optional<platform::Error> error;
};

class VKRPendingExchange {
public:
    static std::shared_ptr<VKRPendingExchange> make() { return std::make_shared<VKRPendingExchange>(); }

    // The completion to start the exchange with.
    static VKRConnectionManager::Completion completion(const std::shared_ptr<VKRPendingExchange> &pending) {
        return [pending](const std::optional<platform::Value> &reply,
                         const std::optional<platform::Error> &error) {
            {
                std::lock_guard lock(pending->mutex_);
                pending->outcome_ = {reply, error};
            }
            pending->done_.signal();
        };
    }

    // The outcome, or none when `deadline` passed first on the platform clock.
    std::optional<VKRExchangeOutcome> waitUntil(platform::MonotonicTime deadline) {
        if (!done_.waitUntil(deadline))
            return std::nullopt;
        std::lock_guard lock(mutex_);
        return std::move(outcome_);
    }
    std::optional<VKRExchangeOutcome> wait() { return waitUntil(platform::kForever); }

private:
    std::mutex mutex_;
    VKRExchangeOutcome outcome_;
    platform::Semaphore done_;
};

} // namespace Diagnostics
