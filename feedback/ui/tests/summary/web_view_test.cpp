// The self-sizing web view: the embedded height follows the page, the full page follows its width
// with the viewport script, the document-end script, finishing again on new HTML, and where a
// navigation goes.
#include "summary/PLRVStackView.h"
#include "summary/PLRWebView.h"

#include <PlumoraUI/testing/PLRScreenTest.h>

#include <Panelry/application.h>
#include <Panelry/driver.h>

#include <gtest/gtest.h>

namespace {

// Counts the calls instead of setting a flag, so that a test can tell a second finish from the
// first.
struct CountingDelegate : PLRWebViewDelegate {
    int finished = 0;
    void finishedLoading() override { ++finished; }
};

// The tests play the part of the page: they report content heights, load HTML and fire navigations
// on the contained web view, then read back constraints, scripts and opened addresses. Loads
// finish only when the driver pumps the main queue, so a check made before the pump sees the state
// in between.
class WebViewTest : public plr_ui_test::ScreenTest {
protected:
    Panelry::Driver driver;
};

// The start that the viewport scripts share; the page width follows it. The full-page test
// compares the whole script, the embedded one only this part.
const std::string kViewportPrefix = "var content = 'width=";

} // namespace

TEST_F(WebViewTest, EmbeddedViewGrowsWithThePageThroughOneConstraint) {
    auto stack = std::make_shared<PLRVStackView>(Panelry::Rect::make(0, 0, 320, 0));
    auto web = PLRWebView::make(PLRWebViewConfigurationEmbedded);
    web->setTranslatesAutoresizingMaskIntoConstraints(false); // as the summary pane has it
    stack->appendView(web);
    EXPECT_EQ(web->verticalPadding(), 10);
    EXPECT_EQ(web->horizontalPadding(), 20);
    // Scrolling is off because the view grows to the full height of its page.
    EXPECT_FALSE(web->containedWebView()->scrollView()->isScrollEnabled());
    // There is no height to hold until the page has reported one.
    EXPECT_FALSE(web->heightConstraint());

    // No layout call follows, so the height report itself must resize both the web view and the
    // stack around it.
    web->containedWebView()->setContentHeight(600);
    ASSERT_TRUE(web->heightConstraint());
    auto constraint = web->heightConstraint();
    // The padding counts on both sides: 600 + 2 * 10 = 620 high, with 320 - 2 * 20 = 280 left for
    // the page's width.
    EXPECT_EQ(web->frame().height(), 620);
    EXPECT_EQ(stack->frame().height(), 620);
    EXPECT_EQ(web->containedWebView()->frame(), Panelry::Rect::make(20, 10, 280, 600));

    web->containedWebView()->setContentHeight(250);
    // The same constraint object has to be changed in place. A second one beside it would ask for
    // 270 while the first still asked for 620.
    EXPECT_EQ(web->heightConstraint(), constraint);
    EXPECT_EQ(web->frame().height(), 270);
    EXPECT_EQ(stack->frame().height(), 270);
}

TEST_F(WebViewTest, FullPageNeverSizesItselfAndFollowsItsWidth) {
    auto holder = Panelry::View::make(Panelry::Rect::make(0, 0, 375, 600));
    auto web = PLRWebView::make(PLRWebViewConfigurationFullPage);
    holder->addSubview(web);
    web->setFrame(Panelry::Rect::make(0, 0, 375, 600));
    holder->layoutIfNeeded();
    EXPECT_TRUE(web->containedWebView()->scrollView()->isScrollEnabled());
    // Two height reports give two script runs and no height constraint. The scripts are identical
    // because they depend on the width, which stays at 375.
    web->containedWebView()->setContentHeight(900);
    web->containedWebView()->setContentHeight(1200);
    EXPECT_FALSE(web->heightConstraint());
    // The width is written with six decimals, so 375 becomes 375.000000px. The script changes the
    // page's viewport tag if there is one and otherwise adds one to the head, so running it again
    // does not pile up tags.
    std::string script = kViewportPrefix +
                         "375.000000px initial-scale=1 user-scalable=no'; "
                         "var meta = document.querySelector('meta[name=viewport]'); "
                         "if (meta) { meta.setAttribute('content', content); } else { "
                         "meta = document.createElement('meta'); meta.setAttribute('name', 'viewport'); "
                         "meta.setAttribute('content', content); "
                         "document.getElementsByTagName('head')[0].appendChild(meta); }";
    EXPECT_EQ(web->containedWebView()->evaluatedScripts(), (std::vector<std::string>{script, script}));
}

TEST_F(WebViewTest, DocumentEndScriptIsExactForThePagesThatGetOne) {
    auto expected =
        std::string("var meta = document.createElement('meta'); meta.setAttribute('name', 'viewport'); "
                    "meta.setAttribute('content', 'initial-scale=1, user-scalable=no'); "
                    "document.getElementsByTagName('head')[0].appendChild(meta);");
    for (PLRWebViewConfiguration configuration :
         {PLRWebViewConfigurationEmbedded, PLRWebViewConfigurationFullPage}) {
        auto web = PLRWebView::make(configuration);
        const auto &scripts = web->containedWebView()->configuration().userContentController->userScripts();
        ASSERT_EQ(scripts.size(), 1u);
        EXPECT_EQ(scripts[0].source, expected);
        EXPECT_EQ(scripts[0].injectionTime, Lanthe::UserScriptInjectionTime::AtDocumentEnd);
        EXPECT_TRUE(scripts[0].forMainFrameOnly);
        // Loading a page shows that the script is really applied to it, beyond being registered in
        // the configuration.
        web->loadHTMLString("<p>x</p>");
        EXPECT_EQ(web->containedWebView()->documentEndScripts(), std::vector<std::string>{expected});
    }
    // 7 is neither of the two configurations, and such a view gets no script and no padding.
    auto plain = PLRWebView::make(7);
    EXPECT_TRUE(plain->containedWebView()->configuration().userContentController->userScripts().empty());
    EXPECT_EQ(plain->verticalPadding(), 0);
}

TEST_F(WebViewTest, EveryLoadFinishesAgainAndUpdatesTheViewport) {
    auto delegate = std::make_shared<CountingDelegate>();
    auto web = PLRWebView::make(PLRWebViewConfigurationEmbedded);
    web->setDelegate(delegate);
    web->loadHTMLString("<p>one</p>");
    // Callers can rely on loadHTMLString returning before the delegate is called.
    EXPECT_EQ(delegate->finished, 0) << "a load finishes on a later turn";
    driver.pump();
    EXPECT_EQ(delegate->finished, 1);
    web->loadHTMLString("<p>two</p>");
    driver.pump();
    EXPECT_EQ(delegate->finished, 2);
    EXPECT_EQ(web->containedWebView()->htmlString(), "<p>two</p>");
    EXPECT_EQ(web->containedWebView()->url(), "about:blank") << "no base URL";
    // Each of the two loads has run the viewport script once.
    ASSERT_EQ(web->containedWebView()->evaluatedScripts().size(), 2u);
    // A reverse search limited to position 0 is a test for how the string starts.
    EXPECT_EQ(web->containedWebView()->evaluatedScripts()[0].rfind(kViewportPrefix, 0), 0u);
}

TEST_F(WebViewTest, NavigationsLeaveThePaneOnlyForWebAddresses) {
    using Lanthe::NavigationActionPolicy;
    using Lanthe::NavigationType;
    auto web = PLRWebView::make(PLRWebViewConfigurationEmbedded);
    web->loadHTMLString("<p>page</p>");
    // Lets the page's own load finish first, so that only the fired navigations are measured.
    driver.pump();
    struct Case {
        NavigationType type;
        const char *url;
        NavigationActionPolicy policy;
        bool opened;
    };
    // The expected rule has three outcomes. Navigations of type Other go ahead inside the view.
    // The rest are cancelled, and of those only http and https addresses are opened outside. The
    // scheme is compared without regard to case, as HTTP shows, and as a whole, as httpx shows.
    for (auto c :
         {Case{NavigationType::LinkActivated, "https://example.com/a", NavigationActionPolicy::Cancel, true},
          Case{NavigationType::LinkActivated, "HTTP://example.com/b", NavigationActionPolicy::Cancel, true},
          Case{NavigationType::FormSubmitted, "https://example.com/form", NavigationActionPolicy::Cancel,
               true},
          Case{NavigationType::BackForward, "http://example.com/back", NavigationActionPolicy::Cancel, true},
          Case{NavigationType::Reload, "https://example.com/again", NavigationActionPolicy::Cancel, true},
          Case{NavigationType::LinkActivated, "corvanefeedback://new?projectID=101",
               NavigationActionPolicy::Cancel, false},
          Case{NavigationType::LinkActivated, "javascript:alert(1)", NavigationActionPolicy::Cancel, false},
          Case{NavigationType::LinkActivated, "tel:123", NavigationActionPolicy::Cancel, false},
          Case{NavigationType::LinkActivated, "mailto:a@example.com", NavigationActionPolicy::Cancel, false},
          Case{NavigationType::FormSubmitted, "file:///etc/passwd", NavigationActionPolicy::Cancel, false},
          Case{NavigationType::LinkActivated, "httpx://example.com", NavigationActionPolicy::Cancel, false},
          Case{NavigationType::Other, "https://example.com/frame", NavigationActionPolicy::Allow, false}}) {
        // The list belongs to the shared application and keeps growing, so each case compares
        // against the count just before it.
        size_t before = Panelry::Application::shared().openedURLs().size();
        EXPECT_EQ(web->containedWebView()->fireNavigation(c.type, c.url, c.type != NavigationType::Other),
                  c.policy)
            << c.url;
        const auto &opened = Panelry::Application::shared().openedURLs();
        EXPECT_EQ(opened.size(), before + (c.opened ? 1 : 0)) << c.url;
        if (c.opened && !opened.empty()) {
            // The address has to arrive unchanged: the HTTP case keeps its capital letters.
            EXPECT_EQ(opened.back(), c.url);
        }
    }
    EXPECT_EQ(web->containedWebView()->htmlString(), "<p>page</p>") << "the pane's page is unchanged";
}
