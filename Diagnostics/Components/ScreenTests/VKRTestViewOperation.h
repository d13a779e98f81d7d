// VKRTestViewOperation: the asynchronous base of the tests that put a full-screen screen over the
// main status screen. The operation starts executing, its subclass makes the screen on the main
// queue and presents it; the screen writes the result record and reports that it is done, and the
// operation ends. A cancel closes the screen first, then marks the operation cancelled and ended.
//
// Invariants:
// - The operation ends once, whatever the number of ways that race to end it (the screen's report,
//   presenting no screen, a failure, a cancel): the second end sends nothing and the completion
//   runs once.
// - The flag notifications come in the order will "isFinished", will "isExecuting", did
//   "isFinished", did "isExecuting" (and will/did "isCancelled" around a cancel), on the thread
//   that starts, ends or cancels.
// - At the end the operation's results are the record's full form.
#pragma once

#include <VKRResultsObject.h>
#include <VKRTestOperation.h>

#include <Panelry/containers.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Diagnostics {

class VKRTestViewController;

class VKRTestViewControllerDelegate {
public:
    virtual ~VKRTestViewControllerDelegate() = default;
    virtual void testDidFinish() = 0;
};

class VKRTestViewOperation : public VKRTestOperation, public VKRTestViewControllerDelegate {
public:
    // "will isFinished", "did isExecuting"...: the change notifications, for whoever observes.
    using Observer = std::function<void(const std::string &change)>;

    bool isAsynchronous() const { return true; }
    bool isExecuting() const { return executing_; }
    // The operation's own cancelled flag (set before the end of a cancel).
    bool isViewTestCancelled() const { return viewCancelled_; }
    bool isViewTestFinished() const { return ended_; }

    void setObserver(Observer observer);
    // The main screen's navigation controller; the key window's root when none was set.
    std::shared_ptr<Panelry::NavigationController> navigationController();
    void setNavigationController(std::shared_ptr<Panelry::NavigationController> navigation);

    std::shared_ptr<VKRResultsObject> dovrelResults();
    // The command data's "parameters" (null when absent).
    platform::Value parameters() const { return inputs()["parameters"]; }

    // The engine runs the test: start, then the subclass's own work.
    void main() override;
    void start();
    void endTest();
    // The base cancel: cancelled, then ended (the screen untouched).
    void cancelOperation();
    // Closes the screen, then runs the base cancel; without a screen, the base cancel at once.
    void cancel() override;
    // The screen's report.
    void testDidFinish() override { endTest(); }
    std::shared_ptr<VKRTestViewController> screen() const;
    // Presents the screen over the main screen; with none, ends the test.
    void presentViewController(const std::shared_ptr<VKRTestViewController> &controller);

protected:
    // The subclass's work after start (the three touch tests make their screen on the main queue).
    virtual void run() = 0;
    // On the main queue: makes the screen (nil when its parameters are missing), keeps it and
    // presents it, unless the test ended meanwhile.
    void showScreen(const std::function<std::shared_ptr<VKRTestViewController>()> &make);

private:
    void notify(const std::string &change);
    std::atomic<bool> executing_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> viewCancelled_{false};
    mutable std::mutex mutex_;
    Observer observer_;
    std::weak_ptr<Panelry::NavigationController> navigation_; // the window owns it
    std::shared_ptr<VKRTestViewController> screen_;
};

} // namespace Diagnostics
