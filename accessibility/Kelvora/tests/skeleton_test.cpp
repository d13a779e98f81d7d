// Kelvora against its host skeleton: whole it validates, and each dropped member fails naming its
// declaration while the overrides still answer their fallbacks.
#include "fixture.h"

#include <AXHosts/inspector.h>

#include <Panelry/driver.h>

namespace kelvora_tests {
namespace {

// Checks the bundle against the host it expects, first with every declaration present and then
// with one removed at a time. Each removal reloads the bundle on the reduced host, looks at the
// validation report, and then drives the chart, rings, wheel and picker to see that nothing
// throws. The last checks look up objects by the names that the drive gave them, so they must come
// after it.
TEST_F(KelvoraTest, TheWholeHostValidatesAndTheSixCategoriesInstallInOrder) {
    EXPECT_TRUE(report().checksPassed) << report().text();
    EXPECT_EQ(report().targetName, "AX Kelvora");
    EXPECT_EQ(report().overrideProcessName, "AX Kelvora");
    // The flag has to be present and false; an empty optional would mean that the pass never set
    // it.
    EXPECT_EQ(report().debugBuild, std::optional<bool>(false));
    EXPECT_EQ(report().installed,
              (std::vector<std::string>{
                  "KLVDatePickerAccessibility on KLVDatePicker", "KSQArcViewAccessibility on KSQArcView",
                  "KSQThreeRingViewAccessibility on KSQThreeRingView",
                  "KLVUniformBarSeriesAccessibility on KLVUniformBarSeries",
                  "KLVScrollWheelAccessibility on KLVScrollWheel", "KLVChartAccessibility on KLVChart"}));
}

// A host with one of everything, driven through what it has and read whole by the inspector.
void exercise(axhosts::HostBuilder &host, axhosts::ChartsHost &charts) {
    // The names given here, and \"arc\" below, are looked up again by the test after this returns.
    Value chart = charts.chart("chart", axrt::Rect::make(0, 0, 200, 100), axrt::Rect::make(0, 0, 200, 100),
                               platform::Date{}, charts.slicesDataSource(4, 900));
    axrt::send(chart, "_accessibilityLoadAccessibilityInformation");
    Value rings = host.view("rings", "KSQThreeRingView", axrt::Rect::make(0, 100, 50, 50));
    Value on[] = {Value(true)};
    axrt::safeSend(rings, axrt::sel("setFaded:"), on);
    axrt::safeSend(rings, axrt::sel("image"));
    host.view("arc", "KSQArcView", axrt::Rect::make(50, 100, 50, 50));
    Value wheel = charts.wheel("wheel", 3, 1);
    axrt::send(wheel, "accessibilityIncrement");
    axrt::send(wheel, "accessibilityElementDidBecomeFocused");
    axrt::send(host.view("picker", "KLVDatePicker", axrt::Rect::make(0, 200, 100, 50)),
               "_accessibilityLoadAccessibilityInformation");
    // Dumping the window reads the whole tree, which also reaches overrides that were not called
    // by name above.
    axhosts::Inspector::dump(host.object("window"));
}

TEST_F(KelvoraTest, EachDroppedMemberFailsNamingItAndTheHostStillAnswers) {
    // The list is copied before the loop because each pass reloads the host from a reduced
    // skeleton.
    const std::vector<std::string> members = skeleton_->memberDeclarations();
    // An empty or shortened list would let the loop pass while checking next to nothing.
    ASSERT_GE(members.size(), 20u);
    for (const std::string &member : members) {
        SCOPED_TRACE(member);
        reloadDropping(member);
        if (member.find("layoutSubviews") != std::string::npos) {
            EXPECT_TRUE(report().checksPassed) << report().text(); // the kit's own answers
        } else {
            expectFailureNaming(member);
        }
        EXPECT_NO_THROW(exercise(*builder_, *fixture_));
        // The elements live on the scroll view, so they are missing exactly when the bundle cannot
        // reach it through _scrollView. Losing another member may change the elements but still
        // leaves a list.
        EXPECT_EQ(axrt::send(builder_->object("chart.scroll"), "accessibilityElements").isNil(),
                  member.find("_scrollView") != std::string::npos);
        // Without its percentage the arc falls back to zero and still speaks.
        if (member.find("percentageFull") != std::string::npos) {
            EXPECT_EQ(label(builder_->object("arc")), "0%");
        }
    }
}

} // namespace
} // namespace kelvora_tests
