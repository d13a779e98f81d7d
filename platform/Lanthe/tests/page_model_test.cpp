// The web view's page model: the tag-stripped text, its height at the view's width when a load
// finishes, what the dump shows, and the recorded policy answers.
#include <Lanthe/page_text.h>
#include <Lanthe/web_view.h>

#include <Panelry/driver.h>

#include <testing/virtual_clock.h>

#include <gtest/gtest.h>

using namespace Lanthe;

namespace {

// Checks what the web view makes of loaded HTML: the stripped text, the reported page height and
// the list of policy answers. The text cases call a plain function, while the fixture's tests load
// into a view and, where the finish matters, pump the driver to bring it about. Driver state is
// global, so it is reset both before and after a test, inside the lifetime of the virtual clock.
class PageModelTest : public testing_support::VirtualClockFixture {
protected:
    void SetUp() override {
        VirtualClockFixture::SetUp();
        Panelry::Driver::resetAll();
    }
    void TearDown() override {
        Panelry::Driver::resetAll();
        VirtualClockFixture::TearDown();
    }
    Panelry::Driver driver;
};

// Answers within the call itself, so a test can read the recorded policy without pumping first.
struct Refuser : NavigationDelegate {
    void decidePolicyForNavigationAction(WebView &, const NavigationAction &a,
                                         std::function<void(NavigationActionPolicy)> decide) override {
        decide(a.navigationType == NavigationType::Other ? NavigationActionPolicy::Allow
                                                         : NavigationActionPolicy::Cancel);
    }
};

} // namespace

TEST(PageText, StripsTagsCommentsScriptsAndReadsReferences) {
    struct Case {
        const char *html;
        const char *text;
    };
    // Removing the comment in "a <!-- ... --> b" leaves the spaces on both sides, hence two in a
    // row. A number too large for a character becomes U+FFFD (EF BF BD in UTF-8), while a
    // reference without digits or with an unknown name stays as written. An unfinished tag is kept
    // as text, but an unclosed script swallows the rest.
    for (auto c :
         {Case{"<p>Thanks for testing.</p>", "Thanks for testing."},
          Case{"<p>One</p><p>Two<br>Three</p>", "One\nTwo\nThree"}, Case{"a <!-- hidden <b> --> b", "a  b"},
          Case{"<script>if (a < b) x();</script>Shown<STYLE>p{}</STYLE>", "Shown"},
          Case{"Fish &amp; chips &lt;3 &#65;&#x42; &bogus; &", "Fish & chips <3 AB &bogus; &"},
          Case{"&#xFFFFFFFFFF; &#;", "\xEF\xBF\xBD &#;"}, Case{"unfinished <a href=", "unfinished <a href="},
          Case{"<script>never closed", ""}, Case{"", ""}})
        EXPECT_EQ(pageTextOfHTML(c.html), c.text) << c.html;
}

TEST_F(PageModelTest, AFinishedLoadSizesThePageByItsTextAtTheViewWidth) {
    auto web = std::make_shared<WebView>(Panelry::Rect::make(0, 0, 100, 50));
    std::vector<double> heights;
    web->scrollView()->setContentSizeObserver([&](Panelry::Size s) { heights.push_back(s.height); });
    // 30 characters at 8.5 points each are 255 points: three lines of 21 points at 100 points wide.
    web->loadHTMLString("<p>" + std::string(30, 'x') + "</p>");
    EXPECT_TRUE(heights.empty()) << "the page has no height before it finishes";
    driver.pump();
    // One entry means the finish reported the size once: 255 / 100 rounds up to 3 lines, and 3 *
    // 21 = 63, more than the view's own 50.
    EXPECT_EQ(heights, std::vector<double>{63});
    EXPECT_EQ(web->displayedText(), std::string(30, 'x'));
}

TEST_F(PageModelTest, PolicyAnswersAreRecordedInOrder) {
    auto refuser = std::make_shared<Refuser>();
    auto web = std::make_shared<WebView>(Panelry::Rect::make(0, 0, 100, 50));
    web->loadHTMLString("<p>a</p>"); // no delegate yet: allowed
    web->setNavigationDelegate(refuser);
    web->fireNavigation(NavigationType::LinkActivated, "https://example.com/");
    // Loading HTML text counts as type Other, which Refuser allows, so this load replaces the
    // first one even though the link before it was cancelled.
    web->loadHTMLString("<p>b</p>");
    const auto &answers = web->policyAnswers();
    // Stops the test on a wrong count, since the lines below index up to answers[2].
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].policy, NavigationActionPolicy::Allow);
    EXPECT_EQ(answers[1].action.url, "https://example.com/");
    EXPECT_EQ(answers[1].action.navigationType, NavigationType::LinkActivated);
    EXPECT_EQ(answers[1].policy, NavigationActionPolicy::Cancel);
    EXPECT_EQ(answers[2].action.navigationType, NavigationType::Other);
    EXPECT_EQ(web->htmlString(), "<p>b</p>");
}
