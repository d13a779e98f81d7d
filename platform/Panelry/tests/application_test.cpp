// The application lifecycle, background sessions, accessibility, activities, the menu, the
// main-thread rule and the remote view-controller harness.
#include "panelry_fixture.h"

#include <Panelry/accessibility.h>
#include <Panelry/controls.h>
#include <Panelry/main_thread.h>
#include <Panelry/remote_view_controller.h>
#include <Panelry/system_controllers.h>

#include <foundation/notification_center.h>

#include <gtest/gtest.h>

#include <thread>

using namespace Panelry;
using panelry_test::PanelryTest;

namespace {

// Writes down the calls in the order they come, so a test can compare the whole sequence at once.
struct Lifecycle : ApplicationDelegate {
    std::vector<std::string> calls;
    std::vector<std::function<void()>> handlers;
    bool didFinishLaunching(Application &app, const platform::Value::Dictionary &) override {
        // The number shows the state the application is in during the call: 1 in a foreground
        // launch, 2 in a background one.
        calls.push_back("launch state " + std::to_string(static_cast<int>(app.applicationState())));
        return true;
    }
    void didBecomeActive(Application &) override { calls.push_back("active"); }
    void willResignActive(Application &) override { calls.push_back("resign"); }
    void didEnterBackground(Application &) override { calls.push_back("background"); }
    void willEnterForeground(Application &) override { calls.push_back("foreground"); }
    void handleEventsForBackgroundURLSession(Application &, const std::string &id,
                                             std::function<void()> done) override {
        calls.push_back("session " + id);
        // The completion is kept and not called, so the test decides when, and how often, the
        // session is reported done.
        handlers.push_back(std::move(done));
    }
};

} // namespace

TEST_F(PanelryTest, LifecycleCallsComeInThePlatformsOrder) {
    auto delegate = std::make_shared<Lifecycle>();
    Application &app = Application::shared();
    app.launch(delegate);
    app.enterBackground();
    app.enterForeground();
    // The application is not active until didFinishLaunching() has returned. On the way out it
    // resigns before it enters the background; on the way back it enters the foreground before it
    // is active again.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"launch state 1", "active", "resign", "background",
                                                         "foreground", "active"}));
}

TEST_F(PanelryTest, BackgroundLaunchHandsOverSessionEventsOnce) {
    auto delegate = std::make_shared<Lifecycle>();
    Application &app = Application::shared();
    // The sessions have to be pending before launch(), which hands them to the delegate after
    // didFinishLaunching().
    app.setPendingBackgroundSessions({"com.corvane.upload"});
    app.launch(delegate, {}, ApplicationState::Background);
    EXPECT_EQ(app.applicationState(), ApplicationState::Background);
    // A launch into the background brings no "active" call.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"launch state 2", "session com.corvane.upload"}));
    ASSERT_EQ(delegate->handlers.size(), 1u);
    delegate->handlers[0]();
    // The second call of the same completion must not count: the total below stays 1.
    delegate->handlers[0]();
    EXPECT_EQ(app.backgroundSessionCompletionCalls(), 1);
}

TEST_F(PanelryTest, AccessibilityDefaultsAndValues) {
    auto label = Label::make("Title");
    EXPECT_TRUE(label->isAccessibilityElement());
    EXPECT_EQ(label->accessibilityLabel(), "Title");
    label->setAccessibilityLabel("Spoken");
    // The label's text serves as its spoken label only until one is set.
    EXPECT_EQ(label->accessibilityLabel(), "Spoken");

    auto sw = std::make_shared<Switch>(Rect::make(10, 20, 51, 31));
    sw->setOn(true);
    sw->setEnabled(false);
    EXPECT_EQ(sw->accessibilityValue(), "1");
    // Disabling the switch adds a trait and leaves the button trait in place.
    EXPECT_EQ(sw->accessibilityTraits(), kTraitButton | kTraitNotEnabled);
    // The point is the centre of the frame: 10 + 51 / 2 and 20 + 31 / 2 both give 35.5.
    EXPECT_EQ(sw->accessibilityActivationPoint(), (Point{35.5, 35.5}));

    auto page = std::make_shared<PageControl>();
    page->setNumberOfPages(3);
    page->accessibilityIncrement();
    page->accessibilityIncrement();
    page->accessibilityIncrement();
    // Pages count from 0, so the last of three is 2, and the third increment has nowhere left to
    // go.
    EXPECT_EQ(page->currentPage(), 2);

    auto container = View::make(Rect::make(0, 0, 300, 300));
    auto hidden = Label::make("hidden");
    hidden->setHidden(true);
    container->addSubview(label);
    container->addSubview(hidden);
    container->addSubview(sw);
    // The hidden label is left out, but the disabled switch is not; the order is that of the
    // subviews.
    EXPECT_EQ(accessibilityElementsUnder(*container), (std::vector<View *>{label.get(), sw.get()}));
    auto modal = View::make();
    modal->setAccessibilityViewIsModal(true);
    auto inModal = Label::make("only");
    modal->addSubview(inModal);
    container->addSubview(modal);
    // Once a modal view is among the subviews, its siblings drop out of the answer.
    EXPECT_EQ(accessibilityElementsUnder(*container), std::vector<View *>{inModal.get()});

    accessibilityPost(AccessibilityNotification::Announcement, "Uploaded");
    accessibilityPost(AccessibilityNotification::LayoutChanged);
    // Stops the test here if a post is missing, since the next line indexes the list.
    ASSERT_EQ(accessibilityPosts().size(), 2u);
    EXPECT_EQ(accessibilityPosts()[0].argument, "Uploaded");
}

namespace {
// Like the sharing screen's sheet: puts its own texts into the mail and message composers.
class ShareSheet : public ActivityViewController {
public:
    using ActivityViewController::ActivityViewController;
    void prepareActivity(Activity &activity) override {
        // The base class goes first, so that the texts set below replace whatever it put into the
        // composer.
        ActivityViewController::prepareActivity(activity);
        if (activity.activityType() == kActivityTypeMail) {
            activity.setSubject("Subject");
            activity.composer().body = "<b>Body</b>";
            activity.composer().bodyIsHTML = true;
        } else if (activity.activityType() == kActivityTypeMessage) {
            activity.composer().body = "Message";
        }
    }
};
} // namespace

TEST_F(PanelryTest, PrepareActivityFillsMailAndMessageComposers) {
    struct Case {
        const char *choice;
        const char *subject;
        const char *body;
        bool html;
    };
    // Mail changes all three fields and Message only the body. Copy takes neither branch of
    // prepareActivity(), so its body remains the shared link.
    const std::vector<Case> cases = {
        {"Mail", "Subject", "<b>Body</b>", true},
        {"Message", "", "Message", false},
        {"Copy", "", "https://share.example/x", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.choice);
        // Clears the windows and presentations of the round before, so each choice starts from a
        // newly shown root.
        Driver::resetAll();
        auto root = std::make_shared<ViewController>();
        show(root);
        auto sheet = std::make_shared<ShareSheet>(std::vector<std::string>{"https://share.example/x"});
        root->presentViewController(sheet, true);
        // The sheet is presented with animation; pumping lets that finish before a choice is made.
        driver.pump();
        ASSERT_TRUE(driver.chooseActivity(c.choice).ok());
        // The lines below dereference the activity, so a missing one has to end the test.
        ASSERT_TRUE(sheet->performedActivity());
        EXPECT_EQ(sheet->performedActivity()->composer().subject, c.subject);
        EXPECT_EQ(sheet->performedActivity()->composer().body, c.body);
        EXPECT_EQ(sheet->performedActivity()->composer().bodyIsHTML, c.html);
        // Making a choice also dismisses the sheet.
        EXPECT_EQ(root->presentedViewController(), nullptr);
    }
    // This relies on Copy being the last case: no reset comes after it to clear what it copied.
    EXPECT_EQ(Pasteboard::general().string(), "https://share.example/x");
}

TEST_F(PanelryTest, CopyLinkMenuItemCopiesToThePasteboard) {
    auto cell = Label::make("https://share.example/link");
    std::string title = localizedString("Copy Link[action]", "Copy Link");
    // A key with no entry gives the fallback passed with it.
    EXPECT_EQ(localizedString("Missing key", "Fallback"), "Fallback");
    EXPECT_EQ(localizedString("TITLE_TEXT_SEPARATED_SECOND", ""), "is shared.");
    int hides = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kMenuControllerWillHideMenuNotification, nullptr, [&](const platform::Notification &) { ++hides; });
    MenuController &menu = MenuController::shared();
    // The action reads the cell's text when it is chosen, not when the menu is set up.
    menu.setMenuItems({{title, [&] { Pasteboard::general().setString(cell->text()); }}});
    menu.setTargetRect(cell->bounds(), cell);
    menu.setMenuVisible(true);
    ASSERT_TRUE(driver.chooseMenuItem("Copy Link").ok());
    EXPECT_EQ(Pasteboard::general().string(), "https://share.example/link");
    // One choice hides the menu once, so the notification must come exactly once.
    EXPECT_EQ(hides, 1);
    EXPECT_FALSE(driver.chooseMenuItem("Copy Link").ok()) << "the menu is hidden after a choice";
}

TEST_F(PanelryTest, UIChangesOffTheMainThreadAreCaught) {
    std::vector<std::string> violations;
    // The handler refers to the local list, so the previous one has to be put back before the test
    // ends.
    auto previous = setThreadViolationHandler([&](const std::string &op) { violations.push_back(op); });
    auto label = Label::make();
    // Joining at once means the worker has finished writing to the list before the main thread
    // reads it.
    std::thread([&] { label->setText("from a worker"); }).join();
    setThreadViolationHandler(previous);
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0], "-[Label setText:]");
    label->setText("main");
    EXPECT_EQ(violations.size(), 1u);
}

#if !defined(NDEBUG) || defined(PROJECT_SANITIZED)
// The threadsafe style runs the statement in a newly started copy of the test program, which suits
// a body that starts a thread of its own. The test is built only where the abort is expected:
// without NDEBUG, or with PROJECT_SANITIZED.
TEST(PanelryDeathTest, DebugBuildsAbortOnAnOffMainThreadChange) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto view = View::make();
            std::thread([&] { view->setHidden(true); }).join();
        },
        "must be used from the main thread");
}
#endif

namespace {
// Records each host call and answers just one of them, "_dismiss", through the proxy.
struct ShareService : ViewController, RemoteViewService {
    std::vector<std::string> calls;
    void handleHostCall(const std::string &operation, const platform::Value &arguments) override {
        calls.push_back(operation + " " + arguments.textOr());
        if (operation == "_dismiss")
            remoteViewControllerProxy()->send("_dismissViewController", {});
    }
};
} // namespace

TEST_F(PanelryTest, RemoteServiceGetsHostCallsOnTheMainQueueAndAnswersThroughTheProxy) {
    auto service = std::make_shared<ShareService>();
    AuditToken token{};
    // A single marked byte is enough to see that the host's token reaches the service.
    token[0] = 7;
    auto host = RemoteHostHarness::connect(service, token);
    EXPECT_EQ(service->hostAuditToken()[0], 7);
    host->call("_setAppName:", "Notes");
    host->call("_dismiss");
    EXPECT_TRUE(service->calls.empty()) << "host calls arrive through the main queue";
    // Both calls wait in the queue until this runs them, in the order they were made.
    driver.pump();
    // The recorder always adds a space before the argument's text, so a call without an argument
    // ends in one.
    EXPECT_EQ(service->calls, (std::vector<std::string>{"_setAppName: Notes", "_dismiss "}));
    ASSERT_EQ(host->received().size(), 1u);
    EXPECT_EQ(host->received()[0].operation, "_dismissViewController");
    // A new connection starts with nothing received: the answer above stays with its own host.
    EXPECT_EQ(RemoteHostHarness::connect(std::make_shared<ShareService>())->received().size(), 0u);
}
