// Collects events delivered on queues so a test thread can wait for them (on the clock, never by
// sleeping). Handlers share the inbox's state, so a late delivery after the test is done is harmless.
#pragma once

#include <xpc/event.h>

#include <foundation/clock.h>

#include <memory>
#include <mutex>
#include <vector>

namespace xpctest {

class Inbox {
public:
    void push(const platform::xpc::Event &event) const {
        std::lock_guard lock(state_->mutex);
        state_->events.push_back(event);
        state_->condition.notifyAll();
    }
    platform::xpc::EventHandler handler() const {
        return [state = state_](const platform::xpc::Event &event) { Inbox(state).push(event); };
    }
    // Waits for at least `count` events; false after ten seconds without them.
    bool waitFor(size_t count) const {
        std::unique_lock lock(state_->mutex);
        return state_->condition.waitFor(lock, platform::seconds(10),
                                         [&] { return state_->events.size() >= count; });
    }
    platform::xpc::Event at(size_t i) const {
        std::lock_guard lock(state_->mutex);
        return state_->events.at(i);
    }
    size_t size() const {
        std::lock_guard lock(state_->mutex);
        return state_->events.size();
    }

    Inbox() : state_(std::make_shared<State>()) {}

private:
    struct State {
        std::mutex mutex;
        platform::ClockCondition condition;
        std::vector<platform::xpc::Event> events;
    };
    explicit Inbox(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace xpctest
