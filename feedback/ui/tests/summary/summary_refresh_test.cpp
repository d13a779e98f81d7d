// The summary pane's refresh: errors of the project details are ignored, a failed form-response
// refresh still shows the stored item, a late completion finds no pane, and a text-size change
// rebuilds the groups at the new sizes.
#include "summary_fixture.h"

#include "summary/PLRSummaryStyle.h"

#include <Panelry/application.h>

namespace {

using plr_summary_test::SummaryFixture;
using testing_portal::Route;

class SummaryRefreshTest : public SummaryFixture {};

TEST_F(SummaryRefreshTest, ProjectDetailsErrorIsIgnoredAndTheResponseStillRefreshes) {
    loadProject();
    size_t details = portal->requests(Route::ProjectDetails).size();
    data->setProjectsWithDetailsIDs({}); // so that the pane asks for them again
    portal->fault(Route::ProjectDetails, testing_http::Fault::statusCode(500));
    showPane(response(5003)); // known only by its summary: refreshed from the portal
    EXPECT_EQ(portal->requests(Route::ProjectDetails).size(), details + 1);
    EXPECT_EQ(portal->requests(Route::FormResponse).size(), 1u);
    EXPECT_EQ(groups().size(), 3u);
}

TEST_F(SummaryRefreshTest, FormResponseErrorHidesTheLoadingViewAndShowsTheStoredItem) {
    loadProject();
    auto submitted = response(5003);
    ASSERT_TRUE(submitted);
    ASSERT_TRUE(submitted->isStub());
    portal->fault(Route::FormResponse, testing_http::Fault::statusCode(500));
    showPane(submitted); // waits for the loading view to go
    EXPECT_EQ(portal->requests(Route::FormResponse).size(), 1u);
    EXPECT_EQ(pane->title(), "Crash in settings");
    EXPECT_EQ(groups().size(), 3u);
}

TEST_F(SummaryRefreshTest, LateCompletionForAReleasedPaneDoesNothing) {
    loadProject();
    auto hold = std::make_shared<testing_http::Release>();
    portal->fault(Route::FormResponse, testing_http::Fault::delayed(hold), 1);
    auto shown = std::dynamic_pointer_cast<PLRVSummaryViewController>(
        storyboard->instantiateViewControllerWithIdentifier(PLRSummarySceneIdentifier));
    shown->setDetailItem(response(5003));
    show(Panelry::NavigationController::make(shown));
    ASSERT_TRUE(hold->waitForArrivals(1, std::chrono::seconds(60)));
    std::weak_ptr<PLRVSummaryViewController> weak = shown;
    auto loading = shown->loadingView();
    ASSERT_FALSE(loading->isHidden());
    window->setRootViewController(nullptr);
    shown.reset();
    driver.pump();
    ASSERT_TRUE(weak.expired());
    // The held reply goes out and the pane's refresh completes with nobody to show it; a refresh
    // queued behind it tells when that has happened.
    bool refreshed = false;
    hold->release();
    data->refreshFormResponse(response(5003), [&](const auto &, const auto &) {
        platform::Queue::main()->async([&] { refreshed = true; });
    });
    ASSERT_TRUE(waitUntil([&] { return refreshed && portal->requests(Route::FormResponse).size() == 2; }));
    platform::Queue::runUntilIdle();
    EXPECT_FALSE(loading->isHidden()) << "nothing touched the released pane's views";
}

TEST_F(SummaryRefreshTest, TextSizeChangeRebuildsTheGroupsAtTheNewSizes) {
    loadProject();
    showPane(response(5001));
    auto before = groups();
    ASSERT_FALSE(before.empty());
    auto titleOf = [](const std::shared_ptr<PLRQuestionGroupView> &g) {
        return std::dynamic_pointer_cast<Panelry::Label>(g->rows().front());
    };
    double small = titleOf(before[0])->font().pointSize;
    Panelry::Application::shared().screen().setContentSizeCategory("UICTContentSizeCategoryXXL");
    driver.pump();
    auto after = groups();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(after[0], before[0]) << "the groups were rebuilt";
    EXPECT_GT(titleOf(after[0])->font().pointSize, small);
    EXPECT_EQ(titleOf(after[0])->font(), PLRSummaryStyle::groupTitleFont());
}

} // namespace
