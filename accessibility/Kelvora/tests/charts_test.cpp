// Charts as time slices or as their series, and bar series bar by bar.
#include "fixture.h"

#include <AXHosts/inspector.h>

namespace kelvora_tests {
namespace {

// Each test builds a host chart or bar series with the fixture, sends it the message that makes
// the bundle rebuild its elements, and reads the result back by message. A chart's elements are
// read from its scroll view, while each slice names the chart as its container. Layout posts are
// counted as well, so a test sees both what was rebuilt and how often it was announced.
class ChartTest : public KelvoraTest {
protected:
    Value elementsOf(const Value &chart) {
        return axrt::send(axrt::safeValueForKey(chart, "_scrollView"), "accessibilityElements");
    }
    Value element(const Value &elements, int64_t i) { return axrt::send(elements, "objectAtIndex:", i); }
    static int64_t count(const Value &array) { return axrt::send(array, "count").intValue(); }
};

TEST_F(ChartTest, ADataSourceOfEightSlicesGivesEightFramedAndLabelledElements) {
    // The eight slices of three hours start at midnight and fill one day. The scroll view is 240
    // wide, so each slice is 30 wide, and slice 2 begins at 20 + 10 + 60 = 90 on the screen.
    Value chart =
        fixture_->chart("chart", axrt::Rect::make(20, 100, 300, 200), axrt::Rect::make(10, 20, 240, 150),
                        at(2024, 3, 5, 0), fixture_->slicesDataSource(8, 3 * 3600));
    axrt::send(chart, "reloadDataAnimated:", true);
    Value slices = elementsOf(chart);
    // The loop below indexes eight slices, so a wrong count has to end the test here.
    ASSERT_EQ(count(slices), 8);
    for (int64_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        Value slice = element(slices, i);
        EXPECT_EQ(axrt::send(slice, "sliceIndex").intValue(), i);
        EXPECT_TRUE(axrt::send(slice, "accessibilityContainer").equals(chart));
        // x + i * w / 8 in the scroll view, which sits at the chart's origin on the screen.
        EXPECT_EQ(axrt::send(slice, "accessibilityFrame").rect(),
                  axrt::Rect::make(20 + 10 + static_cast<double>(i) * 30, 100 + 20, 30, 150));
    }
    // The time format puts a narrow no-break space before AM and PM, so an ordinary space would
    // not match.
    EXPECT_EQ(label(element(slices, 0)), "12:00\u202fAM to 3:00\u202fAM, q0");
    // The last slice runs from 21:00 to 24:00, so its end reads as midnight of the next day.
    EXPECT_EQ(label(element(slices, 7)), "9:00\u202fPM to 12:00\u202fAM, q7");
    EXPECT_EQ(layoutPosts(), 1u);
    // The reload hook rebuilds afresh and posts again.
    axrt::send(chart, "_accessibilityLoadAccessibilityInformation");
    EXPECT_FALSE(elementsOf(chart).equals(slices));
    EXPECT_EQ(count(elementsOf(chart)), 8);
    EXPECT_EQ(layoutPosts(), 2u);
}

TEST_F(ChartTest, WithoutSlicesTheSeriesAreTheElementsAndNoSlicesMeansNone) {
    Value series = builder_->view("series", "KLVChartSeries", axrt::Rect::make(0, 0, 10, 10));
    struct Case {
        const char *name;
        Value dataSource;
        int64_t elements;
    };
    // A data source that lacks the slice methods, raises or is absent falls back to the series.
    // One that answers zero is believed, and the chart has no elements.
    const Case cases[] = {{"lacking", fixture_->plainDataSource(), 1},
                          {"raising", fixture_->raisingDataSource(), 1},
                          {"absent", Value(), 1},
                          {"zero slices", fixture_->slicesDataSource(0, 900), 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Value chart =
            fixture_->chart(c.name, axrt::Rect::make(0, 0, 100, 100), axrt::Rect::make(0, 0, 100, 100),
                            at(2024, 3, 5, 0), c.dataSource, {series});
        axrt::send(chart, "reloadDataAnimated:", false);
        Value elements = elementsOf(chart);
        ASSERT_EQ(count(elements), c.elements);
        if (c.elements) {
            EXPECT_TRUE(element(elements, 0).equals(series));
        }
    }
}

TEST_F(ChartTest, BarsAreSortedByDateAndActiveByTheirPixelRoundedHeight) {
    // The bars are given out of date order, and the fourth date raises when it is read. Heights
    // 0.4, 30, 0.6 and 5 round to 0, 30, 1 and 5, so only the 14:00 bar is inactive.
    Value series = fixture_->barSeries(
        "bars", axrt::Rect::make(10, 300, 200, 80), 12, {{40, 0.4}, {0, 30}, {80, 0.6}, {120, 5}},
        {Value(at(2024, 3, 5, 14)), Value(at(2024, 3, 5, 9)), Value(at(2024, 3, 5, 11)), Value("raises")});
    axrt::send(series, "layoutSubviews");
    Value bars = axrt::send(series, "accessibilityElements");
    ASSERT_EQ(axrt::send(bars, "count").intValue(), 4);
    std::vector<std::string> labels;
    for (int64_t i = 0; i < 4; ++i)
        labels.push_back(label(axrt::send(bars, "objectAtIndex:", i)));
    // The bar without a date sorts last, and its label is its state alone.
    EXPECT_EQ(labels, (std::vector<std::string>{"9:00\u202fAM, active", "11:00\u202fAM, active",
                                                "2:00\u202fPM, inactive", "active"}));
    Value first = axrt::send(bars, "objectAtIndex:", 0);
    // The frame takes the bar's x and width but the full height of the series: 80, not the bar's
    // own 30.
    EXPECT_EQ(axrt::send(first, "accessibilityFrame").rect(), axrt::Rect::make(10, 300, 12, 80));
    EXPECT_TRUE(axrt::send(axrt::send(bars, "objectAtIndex:", 3), "barDate").isNil()); // it raised: no date
    EXPECT_EQ(layoutPosts(), 1u);
}

} // namespace
} // namespace kelvora_tests
