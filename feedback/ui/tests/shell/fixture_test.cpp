// The shared screen fixture itself: a sign-in and a refresh complete with the test thread pumping.
#include <PlumoraUI/testing/PLRUITestFixture.h>

#include "common/PLRTableViewControler.h"

#include <Panelry/containers.h>

namespace {

// Stands in for a real list by overriding reloadView() without calling the base, whose own version
// raises.
class CountingList : public PLRTableViewControler {
public:
    void reloadView() override { ++reloads; }
    int reloads = 0;
};

class ShellFixtureTest : public plr_ui_test::PLRUIFixture {};

TEST_F(ShellFixtureTest, SignsInAndMirrorsProjectsWhileTheTestThreadPumps) {
    signInAndRefresh();
    EXPECT_TRUE(project(101));
    EXPECT_EQ(PLRData::sharedInstance(), data);
}

TEST_F(ShellFixtureTest, TableBaseReloadsWhenTheTextSizeChanges) {
    auto list = std::make_shared<CountingList>();
    show(Panelry::NavigationController::make(list));
    ASSERT_TRUE(list->tableView());
    Panelry::Application::shared().screen().setContentSizeCategory("UICTContentSizeCategoryXL");
    driver.pump();
    // Exactly one: showing the list must not have called reloadView() already, and a single text
    // size change must not call it twice.
    EXPECT_EQ(list->reloads, 1);
}

TEST_F(ShellFixtureTest, TableBaseWithoutItsOwnReloadRaises) {
    PLRTableViewControler bare;
    try {
        bare.reloadView();
        // Reached only when reloadView() returns normally, so a base that silently did nothing
        // would fail here and not pass unnoticed.
        FAIL() << "no exception";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.kind(), platform::kInternalInconsistencyException);
        EXPECT_EQ(e.reason(), "Subclasses must override reloadView");
    }
}

} // namespace
