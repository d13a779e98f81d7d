// The stocks bundle: the list rows, the glance, the detail screen's change labels, unloaded values
// and chart buttons, and its host broken member by member.
#include "fixture.h"

namespace stocks_tests {
namespace {

// Checks what the stocks bundle makes the list, the glance and the detail screen say. A test
// starts the bundle, builds a host around made-up stocks, sends the message the host would
// normally receive and reads the result back from the controls. State is changed directly through
// instance variables where a test needs a certain interval, flag or stock, and the hook is sent
// afterwards so that it sees the change. The last test repeats the load with host members missing.
TEST_F(StocksTest, TheWholeHostValidatesAndThePassInstallsInOrder) {
    const axrt::PassReport &report = start();
    EXPECT_EQ(report.text(),
              "pass \"AX StocksBZN\": override \"AX StocksBZN\", debug NO, checks YES over 3 categories, "
              "answer YES\n"
              "  installed StocksTableInterfaceControllerAccessibility on StocksTableInterfaceController\n"
              "  installed StockInfoInterfaceControllerAccessibility on StockInfoInterfaceController\n"
              "  installed GlanceInterfaceControllerAccessibility on GlanceInterfaceController\n");
}

TEST_F(StocksTest, RowsBecomeButtonsSpeakingTheirStockAfterEachRefresh) {
    start();
    auto host = axhosts::wrist::buildStocksHost({apple(), axhosts::wrist::makeStock("Tesla, 240")});
    // Only the host's refresh is sent, not the load hook, so the row labels must come from the
    // refresh itself.
    axrt::send(host.list, "_refreshRemoteStockList");
    EXPECT_EQ(brazent::wristRecord("list", host.list),
              "list: StocksTableInterfaceController\n"
              "  _table: BZNInterfaceTable\n"
              "    row 0: StockRowController\n"
              "      _stockGroup: BZNInterfaceGroup label=\"Apple, 101.25\" traits=0x1 element\n"
              "    row 1: StockRowController\n"
              "      _stockGroup: BZNInterfaceGroup label=\"Tesla, 240\" traits=0x1 element\n");
}

TEST_F(StocksTest, TheGlanceGivesItsChartTheGraphsRegionsAndThePriceTheStocksLabel) {
    for (bool marketCapLabel : {true, false}) {
        SCOPED_TRACE(marketCapLabel);
        // Each turn needs host classes defined anew, since the market cap label is present in the
        // first and absent in the second.
        axrt::testkit::reset();
        start(marketCapLabel);
        auto host = axhosts::wrist::buildStocksHost({apple()});
        axrt::send(host.glance, "_accessibilityLoadAccessibilityInformation");
        EXPECT_EQ(
            brazent::wristRecord("chart", get(host.glance, "stockChart")),
            "chart: BZNInterfaceImage regions=[\"Opened at 99\" (0, 40, 20, 20), \"Closed at 101\" (120, 10, "
            "20, 20)]\n");
        // The words "price only" are added just when the host has a market cap label; otherwise
        // the price speaks the stock's label alone.
        EXPECT_EQ(label(get(host.glance, "price")),
                  marketCapLabel ? "Apple, 101.25, price only" : "Apple, 101.25");
        for (const char *quiet : {"exchange", "listName", "changes"})
            EXPECT_FALSE(axrt::send(get(host.glance, quiet), "isAccessibilityElement").boolValue()) << quiet;
        // New chart data renews the regions; a new selection relabels the price.
        host.graph.objectPointer()->setIvar("_regions", Value::arrayOf({}));
        // Both arguments are nil, so the new regions can come only from the graph, whose list was
        // emptied just before; the two old regions must be gone.
        axrt::send(host.glance, "chartUpdater:didReceiveStockChartData:", Value(), Value());
        EXPECT_EQ(
            axrt::send(get(host.glance, "stockChart"), "accessibilityImageRegions").array()->items.size(),
            0u);
        host.glance.objectPointer()->setIvar("_selectedStock", axhosts::wrist::makeStock("Tesla, 240"));
        axrt::send(host.glance, "_getAppSelectedStock");
        // Finding the text at position 0 tests the beginning only, so the check holds in both
        // turns, with or without "price only" at the end.
        EXPECT_EQ(label(get(host.glance, "price")).rfind("Tesla, 240", 0), 0u);
    }
}

TEST_F(StocksTest, ChangeLabelsReadNoChangeDownOrUp) {
    start();
    struct Case {
        bool zero, negative;
        std::string expected;
    };
    // The first case sets both flags to show that zero takes precedence over negative.
    for (const Case &c :
         {Case{true, true, "No change"}, Case{false, true, "Down 1.25"}, Case{false, false, "Up 1.25"}}) {
        auto host = axhosts::wrist::buildStocksHost(
            {apple({{"_changeIsZero", Value(c.zero)}, {"_changeIsNegative", Value(c.negative)}})});
        axrt::send(host.info, "_setStockInformation");
        // Both labels expect the same words because the made-up stock gives "1.25" whether or not
        // the percent form is asked for.
        EXPECT_EQ(label(get(host.info, "changeValue")), c.expected);
        EXPECT_EQ(label(get(host.info, "changePercent")), c.expected);
    }
}

TEST_F(StocksTest, ValuesThatEqualTheBlankStringAreSpokenAsNotLoaded) {
    start();
    // The blank string belongs to the Stock class, so it is set there, and before the hook runs
    // because the hook compares against it.
    runtime_.classNamed("Stock")->setAssociatedValue("_BlankValueString", Value("--"));
    auto host = axhosts::wrist::buildStocksHost(
        {apple({{"_marketcap", Value("--")}, {"_high", Value("--")}, {"_low", Value("98.10")}})});
    axrt::send(host.info, "_setStockInformation");
    // Only "_high" was made blank, yet two labels are expected, since "high" and "high1" show the
    // same property.
    for (const char *blank : {"marketCap", "high", "high1"})
        EXPECT_EQ(label(get(host.info, blank)), "Not available yet") << blank;
    // A value that differs from "--" gets no label from the hook, so these stay empty.
    for (const char *loaded : {"low", "low1", "open", "volume"})
        EXPECT_EQ(label(get(host.info, loaded)), "") << loaded;

    // A selected stock of another class marks nothing.
    auto other = axhosts::wrist::buildStocksHost({apple({{"_marketcap", Value("--")}})});
    // This object fails the cast to Stock, so labelUnloadedData returns before comparing anything,
    // even though a blank string is still set on the class.
    other.info.objectPointer()->setIvar("_selectedStock",
                                        axrt::send(Value(runtime_.classNamed("QOBObject")), "new"));
    axrt::send(other.info, "_setStockInformation");
    EXPECT_EQ(label(get(other.info, "marketCap")), "");
}

TEST_F(StocksTest, OnlyTheCurrentIntervalsButtonIsSelectedAndTheChartButtonSaysWhichItIs) {
    start();
    auto host = axhosts::wrist::buildStocksHost({apple()});
    // Masks out the selected trait alone, since the buttons carry the button trait as well.
    auto selected = [&](const char *button) {
        return (axrt::send(get(host.info, button), "accessibilityTraits").unsignedValue() &
                Panelry::kTraitSelected) != 0;
    };
    // Interval 2 is the table entry for "button1M", so that button is selected and its label
    // becomes the chart button's value.
    host.info.objectPointer()->setIvar("_chartInterval", Value(2));
    axrt::send(host.info, "_setStockInformation");
    EXPECT_EQ(axhosts::Inspector::line(get(host.info, "button1M")),
              "BZNInterfaceButton label=\"1 month\" hint=\"Shows the chart over this interval\" "
              "traits=button,selected");
    for (const char *other : {"button1D", "button1W", "button6M"})
        EXPECT_FALSE(selected(other)) << other;
    Value chart = get(host.info, "stockChartButton");
    EXPECT_EQ(label(chart), "Stock chart");
    EXPECT_EQ(axrt::send(chart, "accessibilityValue").stringOr(), "1 month");
    // The two regions are the graph's opening and closing points, the same ones the glance shows.
    EXPECT_EQ(axrt::send(chart, "accessibilityImageRegions").array()->items.size(), 2u);

    // A button action re-marks the buttons; interval 3 is none of them.
    host.info.objectPointer()->setIvar("_chartInterval", Value(3));
    // The hook reads chartInterval from the controller and ignores the argument, which is why the
    // instance variable is set first.
    axrt::send(host.info, "_doButtonAction:", 3);
    for (const char *button : {"button1D", "button1W", "button1M", "button6M"})
        EXPECT_FALSE(selected(button)) << button;
    // With no matching interval the value goes back to nil, so the "1 month" from the first half
    // of the test does not linger.
    EXPECT_TRUE(axrt::send(chart, "accessibilityValue").isNil());
}

TEST_F(StocksTest, EachDroppedMemberGivesNoNamingItAndTheScreensStillAnswer) {
    axhosts::DropRound round;
    // The runtime and the view driver are both cleared, so classes and views of one round cannot
    // carry over into the next.
    round.reset = [] {
        axrt::testkit::reset();
        Panelry::Driver::resetAll();
    };
    round.load = [] { return loadStocks(); };
    round.superclasses = controllerBases();
    round.extras = [](axrt::Runtime &r) { axhosts::wrist::addStocksMembers(r); };
    round.exercise = [] {
        auto host = axhosts::wrist::buildStocksHost({apple()});
        // All three controllers are loaded in each round, because a dropped member may be read by
        // any one of the screens.
        for (const Value &controller : {host.list, host.glance, host.info})
            axrt::send(controller, "_accessibilityLoadAccessibilityInformation");
        EXPECT_NO_THROW(brazent::wristRecord("info", host.info));
    };
    EXPECT_EQ(axhosts::dropEachMember(round), std::vector<std::string>{});
}

} // namespace
} // namespace stocks_tests
