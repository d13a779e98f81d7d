// The wrist-application framework: tables of row controllers, image regions, complication data in
// keyed archives, and the record of what reaches the wrist.
#include <Brazent/Brazent.h>
#include <Brazent/record.h>

#include <axrt/coder.h>
#include <axrt/message.h>
#include <axrt/testing.h>

#include <Panelry/view.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace brazent {
namespace {

using axrt::Value;

// make() finds a class by name in the shared runtime and sends it "new", so classes that a test
// defines itself must be defined before they are made.
class BrazentTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    axrt::Runtime &runtime_ = axrt::Runtime::shared();
    Value button_;
    Value make(std::string_view cls) { return axrt::send(Value(runtime_.classNamed(cls)), "new"); }
};

TEST_F(BrazentTest, TablesMakeTheirRowControllersByTypeAndAnswerNilOutsideThem) {
    // A row type needs no link to the framework: a class known to the runtime by that name is
    // enough.
    runtime_.defineClass("StockRowController", "QOBObject").ivar("_stockGroup", kInterfaceGroup);
    Value table = make(kInterfaceTable);
    axrt::send(table, "setNumberOfRows:withRowType:", 3, "StockRowController");
    EXPECT_EQ(axrt::send(table, "numberOfRows").intValue(), 3);
    EXPECT_TRUE(axrt::isKindOfClass(axrt::send(table, "rowControllerAtIndex:", 2), "StockRowController"));
    // Rows must be separate objects, or setting one row's variables would change another's.
    EXPECT_NE(axrt::send(table, "rowControllerAtIndex:", 0).objectPointer(),
              axrt::send(table, "rowControllerAtIndex:", 1).objectPointer());
    // The nearest indexes on either side of the valid 0 to 2.
    for (int outside : {-1, 3})
        EXPECT_TRUE(axrt::send(table, "rowControllerAtIndex:", outside).isNil()) << outside;
    // An unknown type also clears the three rows made before, rather than leaving them in place.
    axrt::send(table, "setNumberOfRows:withRowType:", 2, "NoSuchRow");
    EXPECT_EQ(axrt::send(table, "numberOfRows").intValue(), 0);
}

// Builds a controller with a label, an image and a table whose single row holds a group with a
// button, then compares the whole record, so that indentation, order and omitted fields are all
// checked at once.
TEST_F(BrazentTest, TheRecordShowsWhatEachObjectSendsThroughControllersTablesAndGroups) {
    // _note is left unset and is not declared as an interface object, so the expected record has
    // no line for it.
    runtime_.defineClass("RowController", "QOBObject").ivar("_group", kInterfaceGroup).ivar("_note", "@");
    runtime_.defineClass("ScreenController", kInterfaceController)
        .ivar("_title", kInterfaceLabel)
        .ivar("_dial", kInterfaceImage)
        .ivar("_rows", kInterfaceTable);
    Value screen = make("ScreenController");
    button_ = make(kInterfaceButton);
    Value title = make(kInterfaceLabel), dial = make(kInterfaceImage), rows = make(kInterfaceTable);
    screen.objectPointer()->setIvar("_title", title);
    screen.objectPointer()->setIvar("_dial", dial);
    screen.objectPointer()->setIvar("_rows", rows);
    axrt::send(title, "setAccessibilityLabel:", "Cupertino, 21 degrees");
    axrt::send(title, "setAccessibilityHint:", "Opens the city");
    axrt::send(button_, "setIsAccessibilityElement:", true);
    // The second region has a nil label and must appear with empty quotes instead of being
    // skipped.
    axrt::send(dial, "setAccessibilityImageRegions:",
               Value::arrayOf({makeImageRegion("2 PM, Sunny", axrt::Rect::make(10, 20, 30, 40)),
                               makeImageRegion(Value(), axrt::Rect::make(0, 0, 1, 1))}));
    // The table makes the row controller itself, so the row has to be fetched from it before its
    // group can be set.
    axrt::send(rows, "setNumberOfRows:withRowType:", 1, "RowController");
    Value row = axrt::send(rows, "rowControllerAtIndex:", 0);
    Value group = make(kInterfaceGroup), button = button_;
    row.objectPointer()->setIvar("_group", group);
    axrt::send(group, "setItems:", Value::arrayOf({button}));
    // Set after the button went into the group: the record reads objects when it is written, not
    // when they are linked. The two traits together print as 0x9.
    axrt::send(button, "setAccessibilityTraits:", Panelry::kTraitButton | Panelry::kTraitSelected);
    // The button lies four levels down (table, row, group, item), so its line starts with eight
    // spaces.
    EXPECT_EQ(wristRecord("screen", screen),
              "screen: ScreenController\n"
              "  _title: BZNInterfaceLabel label=\"Cupertino, 21 degrees\" hint=\"Opens the city\"\n"
              "  _dial: BZNInterfaceImage regions=[\"2 PM, Sunny\" (10, 20, 30, 40), \"\" (0, 0, 1, 1)]\n"
              "  _rows: BZNInterfaceTable\n"
              "    row 0: RowController\n"
              "      _group: BZNInterfaceGroup\n"
              "        item 0: BZNInterfaceButton traits=0x9 element\n");
}

TEST_F(BrazentTest, ComplicationDataRoundTripThroughTheKeyedCoderWithTheirOwnKeys) {
    Value price = make(kTextProvider);
    axrt::send(price, "setText:", "101.25");
    Value stock = make(kStockComplicationData);
    axrt::send(stock, "setSymbol:", "AAPL");
    // The price is an object with its own coding, so this covers an archive nested in another.
    // That is why the text provider's class is listed beside the stock's when unarchiving.
    axrt::send(stock, "setPriceText:", price);
    EXPECT_TRUE(runtime_.classNamed(kStockComplicationData)->conformsTo("QOBSecureCoding"));
    auto data = axrt::archivedDataWithRootObject(stock);
    ASSERT_TRUE(data.ok()) << data.error().description();
    auto back =
        axrt::unarchivedObjectOfClass(kStockComplicationData, {kStockComplicationData, kTextProvider}, *data);
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_EQ(axrt::send(*back, "symbol").stringOr(), "AAPL");
    EXPECT_EQ(axrt::send(axrt::send(*back, "priceText"), "text").stringOr(), "101.25");
    // Never set, so nil has to survive the round trip as nil.
    EXPECT_TRUE(axrt::send(*back, "changeText").isNil());

    Value weather = make(kWeatherComplicationData);
    axrt::send(weather, "setTemperature:", "21°");
    // The unset image name is written as null rather than dropped, and sorts before temperature.
    EXPECT_EQ(archiveRecord(weather),
              "archive JRXWeatherComplicationData {conditionImageName=null, temperature=21°}\n");
    // Passes a class instead of an instance, which cannot be encoded. rfind from position 0
    // matches just the prefix, leaving the error's own wording free.
    EXPECT_EQ(archiveRecord(Value(runtime_.classNamed("QOBObject"))).rfind("archive failed: ", 0), 0u);
}

// Nothing here registers the classes again: the reset hook added when the library loaded must do
// it. The names cover both class groups, interface and complication.
TEST_F(BrazentTest, TheClassesComeBackAfterARuntimeReset) {
    axrt::testkit::reset();
    for (const char *name : {kInterfaceTable, kImageRegion, kWeatherComplicationData, kStockComplicationData})
        EXPECT_TRUE(runtime_.hasClass(name)) << name;
}

} // namespace
} // namespace brazent
