/*
 * Plays the tracing service for tests: each request is recorded, then answered, delayed, kept or
 * refused according to the answer set at that moment. Diagnostics and error are copied under the
 * lock, so changing them later does not alter an answer already on its way.
 */
#include "hooks.h"

#include <activity/testing.h>

#include <dispatch/queue.h>

namespace activity::testkit {

bool ScriptedService::requestDiagnostics(pid_t pid, uint32_t options, Completion completion) {
    Diagnostics answered;
    int failure = 0;
    Answer how;
    {
        std::lock_guard lock(mutex_);
        requests_.emplace_back(pid, options);
        how = this->answer;
        answered = diagnostics;
        failure = error;
        if (how == Answer::Never)
            kept_.push_back(std::move(completion));
    }
    auto deliver = [answered = std::move(answered), failure, completion] {
        // A failure passes null in place of the diagnostics, so a completion must check the
        // pointer before using it.
        completion(failure ? nullptr : &answered, failure);
    };
    switch (how) {
    case Answer::Refused:
        return false;
    case Answer::Never:
        return true;
    case Answer::OnTime:
        platform::Queue::global(platform::QoS::Default)->async(deliver);
        return true;
    case Answer::Late:
        platform::Queue::global(platform::QoS::Default)->asyncAfter(delay, deliver);
        return true;
    }
    return false;
}

std::vector<std::pair<pid_t, uint32_t>> ScriptedService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ScriptedService::completeKept() {
    std::vector<Completion> kept;
    Diagnostics answered;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the list, so each kept completion runs once, and it runs outside the
        // lock on the caller's thread. It gets the present diagnostics with error 0.
        kept.swap(kept_);
        answered = diagnostics;
    }
    for (auto &completion : kept)
        completion(&answered, 0);
}

void useService(std::shared_ptr<ScriptedService> service) { hooks::setService(std::move(service)); }

void reset() { hooks::setService(nullptr); }

} // namespace activity::testkit
