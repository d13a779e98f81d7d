// The web views: navigation policies by type, user scripts, evaluation, content height, and the
// older view's delegate order.
#include <Lanthe/legacy_web_view.h>
#include <Lanthe/web_view.h>

#include <Panelry/driver.h>
#include <Panelry/layout.h>

#include <testing/temp_device_root.h>
#include <testing/virtual_clock.h>

#include <gtest/gtest.h>

using namespace Lanthe;

namespace {

// Exercises both web views through their delegates, whose logs are compared as whole lists so that
// order and missing calls both count. In the newer view a load or an evaluation only queues its
// result, and pumping the driver delivers it; content height changes reach their observer at once.
// The older view is stepped by hand with finishLoad and failLoad instead. The fixture sets up the
// clock, then a temporary device root, then resets the global driver state.
class LantheTest : public testing_support::VirtualClockFixture {
protected:
    void SetUp() override {
        VirtualClockFixture::SetUp();
        root_ = std::make_unique<testing_support::TempDeviceRoot>();
        Panelry::Driver::resetAll();
    }
    // Undoes SetUp in reverse, so the driver is reset while the device root and the virtual clock
    // still exist.
    void TearDown() override {
        Panelry::Driver::resetAll();
        root_.reset();
        VirtualClockFixture::TearDown();
    }
    Panelry::Driver driver;

private:
    std::unique_ptr<testing_support::TempDeviceRoot> root_;
};

// Allows the "other" type (loading the HTML text) and hands every other navigation to the system.
struct LinksOutside : NavigationDelegate {
    std::vector<std::string> log;
    void decidePolicyForNavigationAction(WebView &, const NavigationAction &a,
                                         std::function<void(NavigationActionPolicy)> decide) override {
        bool other = a.navigationType == NavigationType::Other;
        log.push_back((other ? "allow " : "cancel ") + a.url);
        decide(other ? NavigationActionPolicy::Allow : NavigationActionPolicy::Cancel);
    }
    void didFinishNavigation(WebView &) override { log.push_back("finished"); }
};

// The adjacent literals join into one string with nothing between them, so the space at the end of
// a piece is part of the script. The test compares this text exactly and does not look for the
// meta element.
const char *kViewport = "var meta = document.createElement('meta'); meta.setAttribute('name', 'viewport'); "
                        "meta.setAttribute('content', 'initial-scale=1, user-scalable=no'); "
                        "document.getElementsByTagName('head')[0].appendChild(meta);";

} // namespace

// Follows one allowed load and then one navigation of each listed type. Only allowed navigations
// end in "finished", and only once the driver is pumped.
TEST_F(LantheTest, NavigationPolicyByTypeAndFinish) {
    auto delegate = std::make_shared<LinksOutside>();
    auto web = std::make_shared<WebView>(Panelry::Rect::make(0, 0, 320, 100));
    web->setNavigationDelegate(delegate);
    ASSERT_TRUE(web->loadHTMLString("<p>Hi</p>"));
    // The load has been allowed but not finished; the finish waits for the pump below.
    EXPECT_TRUE(web->isLoading());
    driver.pump();
    struct Case {
        NavigationType type;
        NavigationActionPolicy expected;
    };
    for (auto c : {Case{NavigationType::LinkActivated, NavigationActionPolicy::Cancel},
                   Case{NavigationType::FormSubmitted, NavigationActionPolicy::Cancel},
                   Case{NavigationType::BackForward, NavigationActionPolicy::Cancel},
                   Case{NavigationType::Reload, NavigationActionPolicy::Cancel},
                   Case{NavigationType::Other, NavigationActionPolicy::Allow}})
        EXPECT_EQ(
            web->fireNavigation(c.type, "https://example.com/" + std::to_string(static_cast<int>(c.type))),
            c.expected);
    driver.pump();
    EXPECT_EQ(web->htmlString(), "");
    // HTML loaded without a URL is logged as about:blank. Of the five navigations fired by hand,
    // four are cancelled and add no finish; the allowed one adds the second "finished".
    EXPECT_EQ(delegate->log,
              (std::vector<std::string>{"allow about:blank", "finished", "cancel https://example.com/0",
                                        "cancel https://example.com/1", "cancel https://example.com/2",
                                        "cancel https://example.com/3", "allow https://example.com/-1",
                                        "finished"}));
    // A second load finishes again.
    web->loadHTMLString("<p>Again</p>");
    driver.pump();
    EXPECT_EQ(delegate->log.back(), "finished");
}

// Covers two separate things: which user scripts the view lists once a page is loaded, and how
// evaluation reports back. An evaluated script is recorded, and its handler gets a null value and
// no error.
TEST_F(LantheTest, ScriptsAreKeptByteForByteAndEvaluationAnswersNothing) {
    WebViewConfiguration config;
    config.userContentController->addUserScript({kViewport, UserScriptInjectionTime::AtDocumentEnd, true});
    config.userContentController->addUserScript({"early();", UserScriptInjectionTime::AtDocumentStart, true});
    auto web = std::make_shared<WebView>(Panelry::Rect::make(0, 0, 320, 100), config);
    EXPECT_TRUE(web->documentEndScripts().empty()) << "nothing loaded yet";
    web->loadHTMLString("<html><head></head></html>");
    // The list holds the AtDocumentEnd script alone; "early();" was added for AtDocumentStart and
    // must not show up here.
    EXPECT_EQ(web->documentEndScripts(), std::vector<std::string>{kViewport});
    bool answered = false;
    web->evaluateJavaScript("width=320px",
                            [&](const platform::Value &v, const std::optional<platform::Error> &e) {
                                answered = true;
                                EXPECT_TRUE(v.isNull());
                                EXPECT_FALSE(e.has_value());
                            });
    // The handler must not run inside evaluateJavaScript itself, so callers cannot count on a
    // result straight after the call.
    EXPECT_FALSE(answered);
    driver.pump();
    EXPECT_TRUE(answered);
    EXPECT_EQ(web->evaluatedScripts(), std::vector<std::string>{"width=320px"});
}

// Sizes a wrapper from the page's content height, as a host showing a web view inside a scrolling
// stack would. The wrapper's own height constraint decides its size, and the web view fills it
// except for the margins.
TEST_F(LantheTest, ContentHeightIsObservableAndDrivesAHeightConstraint) {
    auto stack = Panelry::View::make(Panelry::Rect::make(0, 0, 320, 2000));
    auto wrapper = Panelry::View::make();
    wrapper->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto web = std::make_shared<WebView>(Panelry::Rect::make(0, 0, 320, 0));
    web->setTranslatesAutoresizingMaskIntoConstraints(false);
    stack->addSubview(wrapper);
    wrapper->addSubview(web);
    stack->addConstraints(Panelry::constraintsWithVisualFormat("|[w]|", {}, {{"w", wrapper}}));
    // Pins only the top. Without a bottom edge here, the wrapper's height is left to the
    // constraint made in the observer.
    stack->addConstraints(Panelry::constraintsWithVisualFormat("V:|[w]", {}, {{"w", wrapper}}));
    // Gives the wrapper its first two constraints, a 10 point margin above the web view and one
    // below.
    wrapper->addConstraints(Panelry::constraintsWithVisualFormat("V:|-10-[web]-10-|", {}, {{"web", web}}));
    Panelry::ConstraintRef height;
    std::vector<double> seen;
    web->scrollView()->setContentSizeObserver([&](Panelry::Size s) {
        seen.push_back(s.height);
        // The first report creates the constraint and later ones change its constant. Adding a new
        // one each time would leave two equal-height constraints in conflict, such as 620 and 770.
        if (!height) {
            height = Panelry::LayoutConstraint::make(
                wrapper, Panelry::LayoutAttribute::Height, Panelry::LayoutRelation::Equal, nullptr,
                Panelry::LayoutAttribute::NotAnAttribute, 1, s.height + 20);
            wrapper->addConstraint(height);
        } else {
            height->setConstant(s.height + 20);
        }
        // Lays out inside the observer, so the frames can be checked right after setContentHeight
        // without pumping.
        stack->layoutIfNeeded();
    });
    web->setContentHeight(600);
    EXPECT_EQ(wrapper->frame().height(), 620);
    EXPECT_EQ(web->frame().height(), 600);
    // Repeating the current height must not reach the observer, which is why 600 appears once in
    // the list below.
    web->setContentHeight(600);
    web->setContentHeight(750);
    EXPECT_EQ(seen, (std::vector<double>{600, 750})) << "only changes are reported";
    EXPECT_EQ(wrapper->frame().height(), 770);
    // Two margins plus one height; a fourth would mean the second report had added a constraint.
    EXPECT_EQ(wrapper->constraints().size(), 3u) << "the same height constraint is updated";
}

namespace {
// Logs each delegate call in order. The number after "should" is the navigation type's enumerator
// value, and the text after it is the request's host.
struct Calls : LegacyWebViewDelegate {
    std::vector<std::string> log;
    bool shouldStartLoadWithRequest(LegacyWebView &, const URLRequest &r, LegacyNavigationType t) override {
        log.push_back("should " + std::to_string(static_cast<int>(t)) + " " + r.host());
        return r.url.rfind("account://", 0) != 0;
    }
    void webViewDidStartLoad(LegacyWebView &) override { log.push_back("start"); }
    void webViewDidFinishLoad(LegacyWebView &) override { log.push_back("finish"); }
    void didFailLoadWithError(LegacyWebView &, const platform::Error &e) override {
        log.push_back("fail " + std::to_string(e.code()));
    }
};
} // namespace

// Takes the older view through a finished load, a refused link and a failed load, and checks that
// each allowed request is asked about, started and ended once.
TEST_F(LantheTest, OlderWebViewAsksThenStartsThenEnds) {
    auto calls = std::make_shared<Calls>();
    auto web = std::make_shared<LegacyWebView>();
    web->setDelegate(calls);
    web->setScalesPageToFit(true);
    web->setPreferences({"com.corvane.AccountAuthenticationDialog.private", false, true, true});
    auto req = [](std::string url) {
        URLRequest r;
        r.url = std::move(url);
        return r;
    };
    ASSERT_TRUE(web->loadRequest(req("https://accounts.example.com:443/o/auth?x=1")));
    web->finishLoad();
    // Refused by the delegate, so the log gets "should 0 done" with no start or end after it.
    EXPECT_FALSE(web->fireNavigation(req("account://done"), LegacyNavigationType::LinkClicked));
    ASSERT_TRUE(
        web->fireNavigation(req("https://user@other.example/next"), LegacyNavigationType::FormSubmitted));
    web->failLoad(platform::Error("QOBURLErrorDomain", -1001));
    web->finishLoad(); // nothing is loading any more
    EXPECT_EQ(calls->log,
              (std::vector<std::string>{"should 5 accounts.example.com", "start", "finish", "should 0 done",
                                        "should 1 other.example", "start", "fail -1001"}));
    EXPECT_EQ(web->request().url, "https://user@other.example/next");
    EXPECT_TRUE(web->preferences().privateBrowsingEnabled);
}
