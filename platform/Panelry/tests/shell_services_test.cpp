// What an application shell drives and reads back: the lifecycle with its states and
// notifications, incoming URLs, background-session handlers, background tasks, the system
// switches (memory warning, idiom, text size), the status-bar indicator and the drawing record.
#include "panelry_fixture.h"

#include <Panelry/controls.h>
#include <Panelry/event_log.h>
#include <Panelry/main_thread.h>

#include <foundation/notification_center.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

using namespace Panelry;
using panelry_test::PanelryTest;

namespace {

// Logs the callbacks in order, with the application state as a number read during the call: 0 when
// active, 1 when inactive, 2 in the background. Reading it inside the callback is what shows
// whether the state changed before the delegate was told.
struct Shell : ApplicationDelegate {
    std::vector<std::string> calls;
    std::vector<std::function<void()>> sessionHandlers;
    // Returned as the delegate's answer to openURL, so a test can switch between accepting and
    // refusing.
    bool acceptURLs = true;
    int memoryWarnings = 0;

    void didBecomeActive(Application &app) override { note("active", app); }
    void willResignActive(Application &app) override { note("resign", app); }
    void didEnterBackground(Application &app) override { note("background", app); }
    void willEnterForeground(Application &app) override { note("foreground", app); }
    void didReceiveMemoryWarning(Application &) override { ++memoryWarnings; }
    bool openURL(Application &, const std::string &url, const std::string &source) override {
        calls.push_back("open " + url + " from " + source);
        return acceptURLs;
    }
    void handleEventsForBackgroundURLSession(Application &, const std::string &,
                                             std::function<void()> done) override {
        // Kept and not called, which lets the test choose when, how often and on which thread each
        // handler runs.
        sessionHandlers.push_back(std::move(done));
    }
    void note(const char *what, Application &app) {
        calls.push_back(std::string(what) + " " + std::to_string(static_cast<int>(app.applicationState())));
    }
};

struct MemoryAware : ViewController {
    int warnings = 0;
    void didReceiveMemoryWarning() override { ++warnings; }
};

// Collects the application notifications posted while it lives.
struct PostedNames {
    std::vector<std::string> names;
    // Declared after names so that it is destroyed first: the observers write to names through
    // this. For the same reason the object must stay where it was built, since a copy or a move
    // would leave the callbacks pointing at the old one.
    std::vector<platform::ObserverToken> tokens;
    PostedNames() {
        for (const char *name :
             {kApplicationDidBecomeActiveNotification, kApplicationWillResignActiveNotification,
              kApplicationDidEnterBackgroundNotification, kApplicationWillEnterForegroundNotification})
            tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const platform::Notification &n) { names.push_back(n.name); }));
    }
};

} // namespace

TEST_F(PanelryTest, TransitionsSetTheStateBeforeTellingTheDelegateAndRepeatsAreIgnored) {
    auto shell = std::make_shared<Shell>();
    Application &app = Application::shared();
    PostedNames posted;
    app.launch(shell);
    app.resignActive();
    app.becomeActive();
    // Called while active, this resigns first, giving "resign 1" and then "background 2". The
    // repeated call adds nothing.
    app.enterBackground();
    app.enterBackground();
    // Returns only as far as the inactive state, so the delegate sees 1; becoming active takes the
    // separate call below.
    app.enterForeground();
    app.enterForeground();
    app.becomeActive();
    EXPECT_EQ(shell->calls, (std::vector<std::string>{"active 0", "resign 1", "active 0", "resign 1",
                                                      "background 2", "foreground 1", "active 0"}));
    // The same seven steps as the delegate's calls, in the same order, so notifications are not
    // repeated for ignored transitions either.
    EXPECT_EQ(posted.names,
              (std::vector<std::string>{
                  kApplicationDidBecomeActiveNotification, kApplicationWillResignActiveNotification,
                  kApplicationDidBecomeActiveNotification, kApplicationWillResignActiveNotification,
                  kApplicationDidEnterBackgroundNotification, kApplicationWillEnterForegroundNotification,
                  kApplicationDidBecomeActiveNotification}));
}

TEST_F(PanelryTest, IncomingURLsReachTheDelegateWithTheirSource) {
    Application &app = Application::shared();
    EXPECT_FALSE(app.openIncomingURL("corvanefeedback://x", "com.example.other")); // nobody to ask
    auto shell = std::make_shared<Shell>();
    app.launch(shell);
    EXPECT_TRUE(app.openIncomingURL("corvanefeedback://bugform?id=3", "com.example.mail"));
    shell->acceptURLs = false;
    // The result is the delegate's own answer, and the URL is still passed on with an empty
    // source, which leaves the log entry ending in "from ".
    EXPECT_FALSE(app.openIncomingURL("other://x", ""));
    EXPECT_EQ(shell->calls, (std::vector<std::string>{
                                "active 0", "open corvanefeedback://bugform?id=3 from com.example.mail",
                                "open other://x from "}));
    EXPECT_EQ(app.openedURLs(), std::vector<std::string>{}); // incoming URLs are not ones we opened
    // Every attempt is logged: the one before launch, the accepted one and the refused one.
    EXPECT_EQ(events::entriesOf("incoming URL").size(), 3u);
}

TEST_F(PanelryTest, EachKeptSessionHandlerCountsOnceAndOnlyOnTheMainThread) {
    auto shell = std::make_shared<Shell>();
    Application &app = Application::shared();
    app.launch(shell, {}, ApplicationState::Background);
    // The same identifier twice yields two separate handlers, so completions are counted per
    // delivery and not per session name.
    app.deliverBackgroundSessionEvents("com.corvane.upload");
    app.deliverBackgroundSessionEvents("com.corvane.upload");
    ASSERT_EQ(shell->sessionHandlers.size(), 2u);
    EXPECT_EQ(app.backgroundSessionCompletionCalls(), 0);
    // Makes four calls on two handlers. The count must end at 2, so a second call of the same
    // handler adds nothing.
    for (int round = 0; round < 2; ++round)
        for (auto &handler : shell->sessionHandlers)
            handler();
    EXPECT_EQ(app.backgroundSessionCompletionCalls(), 2);

    std::vector<std::string> violations;
    // The replacement writes to a local vector, so the previous handler has to be put back before
    // this test returns, or a later violation would write to a dead object.
    auto previous = setThreadViolationHandler([&](const std::string &op) { violations.push_back(op); });
    app.deliverBackgroundSessionEvents("com.corvane.upload");
    // Uses the third handler, which has not been called yet. The join comes before violations is
    // read, so the two threads never touch the vector at once.
    std::thread([&] { shell->sessionHandlers.back()(); }).join();
    setThreadViolationHandler(previous);
    EXPECT_EQ(violations, std::vector<std::string>{"background session completion handler"});
}

TEST_F(PanelryTest, ExpiringBackgroundTasksTellOnlyTheTasksStillRunning) {
    Application &app = Application::shared();
    std::vector<std::string> told;
    // Declared before the first task because that task's handler captures it by reference. It is 0
    // at that moment and holds the real id by the time the handler runs. first is captured inside
    // its own initializer in the same way, which works only because the handler runs later.
    int second = 0;
    int first = app.beginBackgroundTask("save", [&] {
        told.push_back("save");
        app.endBackgroundTask(first);
        app.endBackgroundTask(second); // ends the other one before its turn
    });
    second = app.beginBackgroundTask("upload", [&] { told.push_back("upload"); });
    int third = app.beginBackgroundTask("login", [&] { told.push_back("login"); });
    EXPECT_EQ(app.runningBackgroundTaskNames(), (std::vector<std::string>{"save", "upload", "login"}));
    // "save" is told first and ends both itself and "upload", so "upload" must be skipped although
    // it was running when expiry began. "login" is told and stays in the list. The expiry
    // therefore has to check each task again just before its turn.
    app.expireBackgroundTasks();
    EXPECT_EQ(told, (std::vector<std::string>{"save", "login"}));
    EXPECT_EQ(app.runningBackgroundTaskNames(), std::vector<std::string>{"login"}); // it did not end itself
    app.endBackgroundTask(third);
    // Ending a task a second time must do nothing; the count stays at 0.
    app.endBackgroundTask(third);
    EXPECT_EQ(app.runningBackgroundTasks(), 0u);
}

TEST_F(PanelryTest, SystemSwitchesReachTheDelegateControllersAndObservers) {
    auto shell = std::make_shared<Shell>();
    Application &app = Application::shared();
    app.launch(shell);
    auto root = std::make_shared<MemoryAware>();
    auto child = std::make_shared<MemoryAware>();
    // Only the root is shown, so the child's warning count proves that the warning travels down
    // through child controllers.
    root->addChildViewController(child);
    show(root);

    int memoryPosts = 0, sizePosts = 0;
    std::string newCategory;
    auto &center = platform::NotificationCenter::defaultCenter();
    // Both tokens stay in locals until the test ends, which keeps the observers registered while
    // the switches are thrown. The callbacks write to locals by reference.
    auto memoryToken = center.addObserver(kApplicationDidReceiveMemoryWarningNotification, nullptr,
                                          [&](const platform::Notification &) { ++memoryPosts; });
    auto sizeToken = center.addObserver(
        kContentSizeCategoryDidChangeNotification, nullptr, [&](const platform::Notification &n) {
            ++sizePosts;
            // asText() gives a null pointer when the value is not text; newCategory then stays
            // empty and the comparison below fails.
            if (auto *text = n.userInfo["UIContentSizeCategoryNewValueKey"].asText())
                newCategory = *text;
        });
    app.receiveMemoryWarning();
    EXPECT_EQ(shell->memoryWarnings, 1);
    EXPECT_EQ(memoryPosts, 1);
    EXPECT_EQ(root->warnings, 1);
    EXPECT_EQ(child->warnings, 1);

    app.screen().setContentSizeCategory("UICTContentSizeCategoryXXL");
    // Setting the category it already has posts nothing, so the count stays at 1.
    app.screen().setContentSizeCategory("UICTContentSizeCategoryXXL");
    EXPECT_EQ(sizePosts, 1);
    EXPECT_EQ(newCategory, "UICTContentSizeCategoryXXL");
    EXPECT_EQ(root->traitCollection().preferredContentSizeCategory, "UICTContentSizeCategoryXXL");

    app.screen().setIdiom(UserInterfaceIdiom::Pad);
    // The idiom is read through the child here and the size class through the root below, so both
    // controllers must follow the screen. The switch also changes the screen's bounds.
    EXPECT_EQ(child->traitCollection().idiom, UserInterfaceIdiom::Pad);
    EXPECT_EQ(app.screen().bounds().width(), 768);
    app.screen().setIdiom(UserInterfaceIdiom::Phone);
    EXPECT_EQ(root->traitCollection().horizontalSizeClass, SizeClass::Compact);
}

TEST_F(PanelryTest, StatusBarIndicatorAndOutgoingURLsAreRecordedOnly) {
    Application &app = Application::shared();
    app.setNetworkActivityIndicatorVisible(true);
    // Unlike the text size, a repeated value is recorded again: the history lists the calls, not
    // the changes.
    app.setNetworkActivityIndicatorVisible(true);
    app.setNetworkActivityIndicatorVisible(false);
    EXPECT_FALSE(app.isNetworkActivityIndicatorVisible());
    EXPECT_EQ(app.networkActivityIndicatorHistory(), (std::vector<bool>{true, true, false}));

    bool answered = false;
    // answered is checked on the next line without running a queue, so the completion must be
    // called before openURL returns.
    EXPECT_TRUE(app.openURL("mailto:feedback@example.com", [&](bool ok) { answered = ok; }));
    EXPECT_TRUE(answered);
    EXPECT_EQ(app.openedURLs(), std::vector<std::string>{"mailto:feedback@example.com"});

    auto blur = std::make_shared<VisualEffectView>(1, Rect::make(0, 0, 667, 667));
    EXPECT_EQ(blur->blurStyle(), 1);
    EXPECT_EQ(blur->dumpFacts(), std::vector<std::string>{"blur=1"});
}

TEST_F(PanelryTest, FlippedContextRecordsAPieAndMapsPointsBack) {
    GraphicsContext context;
    // The translation followed by the negative scale gives a device y of 30 - y: (20,0) maps to
    // (20,30) and (6,29) to (6,1). Swapping the two calls would give -30 - y.
    context.translate(0, 30);
    context.scale(1, -1);
    EXPECT_EQ(context.toDevice({20, 0}), (Point{20, 30}));
    EXPECT_EQ(context.toDevice({6, 29}), (Point{6, 1}));
    context.strokeEllipse(Rect::make(6, 1, 28, 28), Color::black(), 1);
    context.moveTo({20, 15});
    // A quarter pie: the sweep is 2 * pi * 0.25, so the end angle is pi/2 - pi/2 = 0. The record
    // prints the start as 1.5708 and the final false as "ccw". Coordinates are recorded as passed
    // in, not as device points.
    context.addArc({20, 15}, 14, std::numbers::pi / 2, std::numbers::pi / 2 - 2 * std::numbers::pi * 0.25,
                   false);
    context.closePath();
    context.fillPath(Color::rgba(0, 0.5, 1));
    EXPECT_EQ(context.operations(), (std::vector<std::string>{"translate 0 30", "scale 1 -1",
                                                              "stroke ellipse (6,1,28,28) rgba(0,0,0,1) 1",
                                                              "move (20,15)", "arc (20,15) 14 1.5708 0 ccw",
                                                              "close", "fill path rgba(0,0.5,1,1)"}));
    // The new offset goes through the existing flip: the origin becomes (10,10) in flipped space,
    // and y is then 30 - 10 = 20 on the device.
    context.translate(10, 10); // in the flipped space: 10 right, 10 up on screen
    EXPECT_EQ(context.toDevice({0, 0}), (Point{10, 20}));
}
