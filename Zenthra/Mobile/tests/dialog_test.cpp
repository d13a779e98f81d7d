/*
 * Drives the sign-in dialog's show and hide on a fixture host and checks the order of transitions,
 * their animation, the in-flight flag, retries and the status-bar style, then the visibility
 * notices of the alert view. A transition stays in flight until the driver is pumped, so the tests
 * start one, pump, and then look at what the host presents. The in-flight flag is static, shared
 * by all dialogs, which lets a test set it by hand to stand for another dialog's transition. A
 * show or hide asked for while it is set waits and tries again every 100 ms.
 */
#include "ztm_ui_fixture.h"

#include <Panelry/view_controller.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// A dialog with its own status-bar style that records how its transitions were animated.
class RecordingDialog : public ZTMDialog {
public:
    // Differs from the 2 and 3 that the status-bar test sets, so the style read back tells who set
    // it.
    int statusBarStyle() const override { return 1; }
    void viewWillAppear(bool animated) override {
        transitions.push_back(animated ? "appear animated" : "appear");
        ZTMDialog::viewWillAppear(animated);
    }
    void viewWillDisappear(bool animated) override {
        transitions.push_back(animated ? "disappear animated" : "disappear");
        ZTMDialog::viewWillDisappear(animated);
    }
    std::vector<std::string> transitions;
};

class DialogTest : public ZTMUITest {};

TEST_F(DialogTest, StateOptionDrivesTheAnimationOfShowAndHide) {
    auto dialog = std::make_shared<RecordingDialog>();
    dialog->showWithParentViewController(host, true);
    EXPECT_TRUE(ZTMDialog::dialogOnFlight());
    driver.pump();
    EXPECT_FALSE(ZTMDialog::dialogOnFlight());
    EXPECT_EQ(host->presentedViewController(), dialog);
    dialog->hideWithOptions({host, false});
    // Without this pump the flag would still be set and the next show would be put off instead of
    // starting.
    driver.pump();
    EXPECT_EQ(host->presentedViewController(), nullptr);
    dialog->showWithOptions({host, false});
    driver.pump();
    dialog->hideWithParentViewController(host, true);
    driver.pump();
    EXPECT_EQ(dialog->transitions,
              (std::vector<std::string>{"appear animated", "disappear", "appear", "disappear animated"}));
    EXPECT_FALSE(ZTMDialog::dialogOnFlight());
}

TEST_F(DialogTest, ShowDuringAnotherDismissalStartsOneRetryAfterTheFlagClears) {
    auto first = std::make_shared<RecordingDialog>();
    first->showWithParentViewController(host, false);
    driver.pump();
    // The held dismissal cannot complete, so the flag is still set when the second dialog asks to
    // be shown.
    Panelry::Transitions::setHold(true);
    first->hideWithParentViewController(host, false);
    auto second = std::make_shared<RecordingDialog>();
    second->showWithParentViewController(host, false);
    driver.advance(250ms); // retried twice meanwhile, the dismissal still runs
    EXPECT_TRUE(second->transitions.empty());
    // The pump lets the dismissal finish and clears the flag, but the next retry is not due yet,
    // so the host presents nothing for a moment.
    Panelry::Transitions::setHold(false);
    driver.pump();
    EXPECT_FALSE(ZTMDialog::dialogOnFlight());
    EXPECT_EQ(host->presentedViewController(), nullptr);
    driver.advance(50ms); // the retry due at 300 ms
    EXPECT_EQ(host->presentedViewController(), second);
    // A single entry shows that the retries at 100 and 200 ms began no transition of their own.
    EXPECT_EQ(second->transitions, std::vector<std::string>{"appear"});
}

TEST_F(DialogTest, DestroyedDialogNeverRunsItsPendingShow) {
    // With the flag set by hand the show has to wait, which leaves a retry pending when the dialog
    // goes away.
    ZTMDialog::setDialogOnFlight(true);
    auto dialog = std::make_shared<RecordingDialog>();
    dialog->showWithParentViewController(host, false);
    // Drops the last reference the test holds. The pending retry must not keep the dialog alive,
    // or the flag would stay set below.
    dialog.reset();
    EXPECT_FALSE(ZTMDialog::dialogOnFlight()); // destruction clears the flag
    driver.advance(300ms);
    EXPECT_EQ(host->presentedViewController(), nullptr);
}

TEST_F(DialogTest, StaleHideIsDroppedWhileTheHostPresentsItsOwnController) {
    auto dialog = std::make_shared<RecordingDialog>();
    ZTMDialog::setDialogOnFlight(true);
    // The hide is put off because of the flag. By its first retry the host presents another
    // controller, and dismissing through the host then would take down that one, so the retry must
    // check what is presented and give up.
    dialog->hideWithParentViewController(host, false);
    auto own = std::make_shared<Panelry::ViewController>();
    host->presentViewController(own, false);
    ZTMDialog::setDialogOnFlight(false);
    driver.advance(200ms);
    EXPECT_EQ(host->presentedViewController(), own);
    EXPECT_FALSE(ZTMDialog::dialogOnFlight());
}

TEST_F(DialogTest, ShowingAPresentedDialogStartsNoTransition) {
    auto dialog = std::make_shared<RecordingDialog>();
    dialog->showWithParentViewController(host, false);
    driver.pump();
    dialog->showWithParentViewController(host, false);
    // Checked without a pump: the second show must not even set the flag, and the 200 ms that
    // follow rule out a delayed retry.
    EXPECT_FALSE(ZTMDialog::dialogOnFlight());
    driver.advance(200ms);
    EXPECT_EQ(dialog->transitions, std::vector<std::string>{"appear"});
}

TEST_F(DialogTest, StatusBarStyleIsRestoredEvenWhenTheHostChangedIt) {
    auto &app = Panelry::Application::shared();
    app.setStatusBarStyle(3);
    auto dialog = std::make_shared<RecordingDialog>();
    dialog->showWithParentViewController(host, false);
    driver.pump();
    EXPECT_EQ(app.statusBarStyle(), 1);
    EXPECT_EQ(dialog->savedStatusBarStyle(), 3);
    // The host changes the style while the dialog is up. The final 3 proves that hiding puts back
    // the value saved at show time, neither the dialog's 1 nor this 2.
    app.setStatusBarStyle(2);
    dialog->hideWithParentViewController(host, false);
    driver.pump();
    EXPECT_EQ(app.statusBarStyle(), 3);
}

// Notes the alert's alpha at the moment of a notice. The old value in the text proves that the
// notice came before the change.
class VisibilityRecorder : public ztmAlertViewDelegateProtocol {
public:
    explicit VisibilityRecorder(const ZTMAlertView &alert) : alert_(alert) {}
    void ztmAlertViewWillBecomeInvisible() override {
        events.push_back("invisible at " + std::to_string(alert_.alpha()));
    }
    void ztmAlertViewWillBecomeVisible() override {
        events.push_back("visible at " + std::to_string(alert_.alpha()));
    }
    std::vector<std::string> events;

private:
    // Not owned: the alert has to outlive the recorder, which holds in the loop below because the
    // alert is declared first and so destroyed last.
    const ZTMAlertView &alert_;
};

TEST_F(DialogTest, AlertViewReportsVisibilityChangesBeforeTheyHappen) {
    struct Case {
        double from;
        double to;
        std::vector<std::string> expected;
    };
    // A notice is due when alpha moves between zero and nonzero: 0 to 0.5 reports "visible" while
    // alpha still reads 0, and 1 to 1 reports nothing.
    const Case cases[] = {
        {1, 1, {}},
        {1, 0, {"invisible at 1.000000"}},
        {0, 0.5, {"visible at 0.000000"}},
        {0.5, 0, {"invisible at 0.500000"}},
    };
    for (const auto &c : cases) {
        auto alert = std::make_shared<ZTMAlertView>("t", "", std::weak_ptr<Panelry::AlertViewDelegate>(),
                                                    "Cancel", std::vector<std::string>{});
        // Set before the recorder is attached, so reaching the starting alpha adds no event.
        alert->setAlpha(c.from);
        auto recorder = std::make_shared<VisibilityRecorder>(*alert);
        alert->setZtmAlertViewDelegate(recorder);
        alert->setAlpha(c.to);
        EXPECT_EQ(recorder->events, c.expected) << c.from << " to " << c.to;
        EXPECT_EQ(alert->alpha(), c.to);
    }
}

} // namespace
