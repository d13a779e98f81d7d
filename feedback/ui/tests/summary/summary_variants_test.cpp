// The summary pane's variants: announcements with and without the full-page override, surveys
// that can and cannot be taken, drafts with their compose button, and the groups' dividers.
#include "summary_fixture.h"

#include "summary/PLRWebView.h"

#include <Panelry/bar_items.h>

#include <foundation/user_defaults.h>

namespace {

using plr_summary_test::SummaryFixture;

// A test first settles what the pane depends on, such as the override or the fixtures, then loads
// the project and calls showPane, which returns once the loading view is hidden. What the pane
// opens ends up in the recording shell, in forms for a new response and in responses for an
// existing one.
class SummaryVariantsTest : public SummaryFixture {
protected:
    // Has to be set before the pane is shown for the pane to follow it.
    void setOverride(bool on) {
        platform::UserDefaults::standard().setObject(PLRWebViewOverrideKey, platform::Value(on));
    }
    // Looks only at direct children of the stacked views and returns the first button, or null. It
    // needs a pane that has a stack, so it does not work with the full-page override, where
    // stackView() is null.
    Panelry::ViewRef actionButton() const {
        for (const auto &view : pane->stackView()->managedViews())
            for (const auto &sub : view->subviews())
                if (std::dynamic_pointer_cast<Panelry::Button>(sub))
                    return sub;
        return nullptr;
    }
};

TEST_F(SummaryVariantsTest, AnnouncementShowsLoadingThenItsTitleAndNoGroups) {
    setOverride(false);
    loadProject();
    auto item = announcement(701);
    ASSERT_TRUE(item);
    showPane(item);
    // The title needs a wait of its own, because showPane waits only for the loading view and the
    // page may finish later.
    ASSERT_TRUE(waitUntil([&] { return pane->title() == "Welcome to the seed"; }));
    // The page finishes on a later main-queue turn than the rebuild, so "LOADING" comes first.
    pane->reloadView();
    // Read before the queue is pumped, while the reloaded page cannot have finished yet.
    EXPECT_EQ(pane->title(), "LOADING");
    driver.pump();
    EXPECT_EQ(pane->title(), "Welcome to the seed");
    EXPECT_TRUE(pane->scrollView());
    ASSERT_TRUE(pane->stackView());
    // An exact match on the list also rules out a survey button or a group beside the page.
    EXPECT_EQ(pane->stackView()->managedViews(), std::vector<Panelry::ViewRef>{pane->webView()});
    EXPECT_TRUE(groups().empty());
    EXPECT_FALSE(pane->showsWebDivider());
    EXPECT_EQ(pane->webView()->containedWebView()->htmlString(), "<p>Thanks for testing.</p>");
    EXPECT_FALSE(pane->navigationItem().rightBarButtonItem());
}

TEST_F(SummaryVariantsTest, OverrideShowsTheFullPageOnly) {
    loadProject(); // "webViewOverride" is registered on
    showPane(announcement(702));
    EXPECT_TRUE(pane->showsWebViewOnly());
    EXPECT_FALSE(pane->stackView());
    EXPECT_FALSE(pane->scrollView()) << "the scroll view left the pane";
    ASSERT_TRUE(pane->webView());
    EXPECT_EQ(pane->webView()->configuration(), PLRWebViewConfigurationFullPage);
    // The page sits directly in the pane's view and takes its width from there, as there is no
    // stack to size it.
    EXPECT_EQ(pane->webView()->superview(), pane->view().get());
    ASSERT_TRUE(waitUntil([&] { return pane->title() == "New build available"; }));
    EXPECT_EQ(pane->webView()->frame().width(), pane->view()->frame().width());
    EXPECT_FALSE(pane->webView()->heightConstraint());
}

TEST_F(SummaryVariantsTest, SurveyThatCanBeTakenShowsItsButtonWhichOpensTheEditor) {
    setOverride(false);
    loadProject();
    auto takeable = form(205);
    ASSERT_TRUE(takeable);
    showPane(std::make_shared<PLRSurvey>(takeable));
    auto button = std::dynamic_pointer_cast<Panelry::Button>(actionButton());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->currentTitle(), "SURVEY_TAKE_BUTTON");
    EXPECT_EQ(button->titleLabel()->font().textStyle, "body");
    // The app's colour type and the toolkit's are different, so the tint is carried over component
    // by component.
    const PLRColor &tint = PLRVConstants::tintColor();
    EXPECT_EQ(button->tintColor(), Panelry::Color::rgba(tint.red, tint.green, tint.blue, tint.alpha));
    // Sending the control event also tests that the button is wired to its action.
    button->sendActionsForControlEvents(Panelry::kEventTouchUpInside);
    ASSERT_EQ(shell->forms.size(), 1u);
    EXPECT_EQ(shell->forms[0], takeable);
    EXPECT_TRUE(shell->responses.empty()) << "a new response, not an existing one";
}

TEST_F(SummaryVariantsTest, SurveyThatCannotBeTakenShowsNoButton) {
    setOverride(false);
    changeFixtures([](testing_portal::FixtureSet &f) {
        // Answered once, not repeated per build: nothing more to take.
        f.form(204)->asDictionary()->erase("repeat_per");
    });
    loadProject();
    auto done = std::make_shared<PLRSurvey>(form(204));
    // Without this condition a missing button would prove nothing about surveys that cannot be
    // taken.
    ASSERT_FALSE(done->canTake());
    showPane(done);
    EXPECT_FALSE(actionButton());
    EXPECT_TRUE(shell->forms.empty());
}

TEST_F(SummaryVariantsTest, DraftShowsComposeWhichReopensIt) {
    loadProject();
    auto draft = response(5001);
    ASSERT_TRUE(draft);
    showPane(draft);
    auto compose = pane->navigationItem().rightBarButtonItem();
    ASSERT_TRUE(compose);
    EXPECT_EQ(compose->systemItem(), Panelry::SystemItem::Compose);
    EXPECT_EQ(pane->title(), draft->itemTitle());
    compose->tap();
    ASSERT_EQ(shell->responses.size(), 1u);
    EXPECT_EQ(shell->responses[0], draft);
}

TEST_F(SummaryVariantsTest, UploadingOrCompletedResponsesShowNoCompose) {
    loadProject();
    auto draft = response(5001);
    ASSERT_TRUE(draft);
    // The same draft shows the button in the test above, so the stage is the only difference. It
    // is set before showPane so that the pane is built with it.
    draft->setLocalSubmissionStage(PLRSubmissionStageUploading);
    showPane(draft);
    EXPECT_FALSE(pane->navigationItem().rightBarButtonItem());
    auto completed = response(5003);
    ASSERT_TRUE(completed);
    ASSERT_TRUE(completed->isCompleted());
    // This makes a second pane and replaces the first, so the check below reads the completed
    // response's own bar.
    showPane(completed);
    EXPECT_FALSE(pane->navigationItem().rightBarButtonItem());
}

TEST_F(SummaryVariantsTest, WithoutHTMLOnlyLaterGroupsHaveADivider) {
    loadProject();
    showPane(response(5001));
    auto shown = groups();
    ASSERT_EQ(shown.size(), 3u);
    // The first group has nothing above it to be divided from.
    EXPECT_FALSE(shown[0]->divider());
    EXPECT_TRUE(shown[1]->divider());
    EXPECT_TRUE(shown[2]->divider());
    EXPECT_FALSE(pane->showsWebView());
    EXPECT_EQ(pane->stackView()->managedViews().size(), 3u) << "no web view without HTML";
    // The groups stack one below the other, 10 apart, and the scroll view spans them.
    EXPECT_EQ(shown[1]->frame().minY(), shown[0]->frame().maxY() + 10);
    // Groups that had collapsed to no height could still sit 10 apart, so their size is checked as
    // well.
    EXPECT_GT(shown[0]->frame().height(), 30);
    EXPECT_EQ(pane->scrollView()->contentSize().height, pane->stackView()->frame().height());
}

} // namespace
