// The scripted activity-tracing service (library activity_testing): the diagnostics it answers and
// how its completion comes: on time (at once, on a global queue), late (after a delay on the
// platform clock), never (kept until reset), or the request refused; an errno in place of them.
//
// Invariants: reset() removes the service (registered with the test environment) and drops a
// completion that never came.
#pragma once

#include <activity/activity.h>

#include <foundation/clock.h>

#include <testing/seams.h>

#include <mutex>

namespace activity::testkit {

enum class Answer { OnTime, Late, Never, Refused };

class ScriptedService final : public Service {
public:
    Diagnostics diagnostics;
    Answer answer = Answer::OnTime;
    platform::Duration delay = platform::Duration(std::chrono::seconds(2));
    int error = 0;

    bool requestDiagnostics(pid_t pid, uint32_t options, Completion completion) override;
    std::vector<std::pair<pid_t, uint32_t>> requests() const;
    // Runs a completion that was kept (Answer::Never) now.
    void completeKept();

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<pid_t, uint32_t>> requests_;
    std::vector<Completion> kept_;
};

void useService(std::shared_ptr<ScriptedService> service);
void reset();

inline const bool kSeamsRegistered = testing_support::seams::registerReset("activity", &reset);

} // namespace activity::testkit
