// One awaited answer of a completion handler: the first value set wins, and a wait ends when it
// arrives or at the step's deadline. The handler may outlive the wait (it holds the state itself).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Every step of the demo waits at most this long for what it expects.
inline constexpr std::chrono::seconds kStepLimit{60};
using StepDeadline = std::chrono::steady_clock::time_point;

template <typename T> class Outcome {
public:
    std::function<void(T)> setter() const {
        return [state = state_](T value) {
            std::lock_guard lock(state->mutex);
            if (!state->value) {
                state->value = std::move(value);
                state->arrived.notify_all();
            }
        };
    }
    // The value, or none when the deadline passed first.
    std::optional<T> wait(StepDeadline deadline) const {
        std::unique_lock lock(state_->mutex);
        state_->arrived.wait_until(lock, deadline, [&] { return state_->value.has_value(); });
        return state_->value;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable arrived;
        std::optional<T> value;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
