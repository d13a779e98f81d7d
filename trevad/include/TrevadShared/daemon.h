// The daemon's two modes: the mount-time run (collection, trimmed-block erase, completion test,
// exit) and the run-time daemon (notifications, control transport, passes on the roll queue until
// the status word reports every step done, then clean-up and exit 0).
#pragma once

#include <TrevadShared/context.h>
#include <TrevadShared/control.h>

#include <functional>
#include <memory>

namespace trevad {

class TrevadDaemon {
public:
    // `exit` ends the process (tests record it instead); it is called at most once.
    explicit TrevadDaemon(std::function<void(int)> exit);
    ~TrevadDaemon();

    // The whole mount-time run; the status it ends with (1 only when the folder is refused or a
    // listing failed).
    int mountTime();
    // Run-time start-up; passes then run on the roll queue. False when it ended at once.
    bool runTimeStart();

    void trevad_roll();
    // Queues a pass.
    void startPass();

    TrevadContext &context() { return *context_; }
    StatusStore &status() { return *status_; }
    platform::QueueRef rollQueue() const { return rollQueue_; }
    bool finished() const { return finished_; }

private:
    bool completionTest();
    void finalCleanup(bool durationMetric);
    void registerNotifications();
    void refreshPower(bool atRegistration);
    void end(int status);

    std::function<void(int)> exit_;
    platform::QueueRef rollQueue_, statusQueue_, notifyQueue_, taskQueue_, handlerQueue_;
    std::unique_ptr<StatusStore> status_;
    std::unique_ptr<TrevadContext> context_;
    std::unique_ptr<ControlServer> server_;
    std::vector<int> tokens_;
    std::atomic<bool> finished_{false};
};

// The program: no argument is run-time mode, any argument mount-time mode.
int trevadMain(int argc, char **argv);

} // namespace trevad
