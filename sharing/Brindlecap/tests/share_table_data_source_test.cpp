// The share table's data source over a table and a small registry: rows by type and cell type,
// radio choices, link rows and "Copy Link", headers and heights, and names the registry lacks.
#include <Brindlecap/share_table_data_source.h>

#include <Panelry/driver.h>
#include <Panelry/system_controllers.h>
#include <foundation/assertion_handler.h>
#include <foundation/assertion_testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

using namespace Brindlecap;
using platform::Value;

// Stands in for the screen as the table's target. It knows a single key and a single action and
// turns down other names, so tests can see how the data source handles names that its target
// lacks.
struct Registry : _UIShareTableTarget {
    int64_t access = 3;
    std::vector<std::string> actions;
    // An unknown key gives an empty value, not an error.
    Value valueForKey(const std::string &key) override {
        return key == "accessType" ? Value(access) : Value();
    }
    bool setValueForKey(const std::string &key, const Value &value) override {
        if (key != "accessType")
            return false;
        // A value that is not an integer is stored as 0, which matches neither of the radio rows
        // below.
        access = value.asInt64().value_or(0);
        return true;
    }
    // The result tells the data source whether the name was known. The sender's class is recorded
    // with the action, so a test can tell a tap on a cell from a change of a switch.
    bool performAction(const std::string &name, Panelry::View &sender) override {
        if (name != "stopSharing:")
            return false;
        actions.push_back(name + " " + sender.className());
        return true;
    }
};

// Radio rows form a group by sharing a key. The checked row is the one whose own value equals the
// value the target has for that key.
Value radio(const char *title, int64_t value) {
    return Value::dictionary({{"title", title}, {"type", "radio"}, {"key", "accessType"}, {"value", value}});
}

class ShareTableTest : public ::testing::Test {
protected:
    ShareTableTest() {
        // Failed assertions are collected instead of ending the test, which the tap on an unknown
        // action relies on.
        platform::assertion::testkit::recordOnly();
        source_ = _UIShareTableStaticDataSource::initWithTableView(table_);
        source_->setDefaultTarget(&registry_);
    }
    // New sections alone do not produce cells. The reload and the layout pass must follow before a
    // test looks up a row.
    void show(Value sections) {
        source_->setSections(std::move(sections));
        table_->reloadData();
        table_->layoutIfNeeded();
    }
    // Dereferences the lookup directly, so the row must exist and have been laid out by show().
    Panelry::TableViewCell &cell(int section, int row) { return *table_->cellForRow({section, row}); }

    testing_support::DeviceEnvironment env_;
    Panelry::Driver driver_;
    std::shared_ptr<Panelry::TableView> table_ =
        std::make_shared<Panelry::TableView>(Panelry::Rect{0, 0, 375, 667}, 1);
    Registry registry_;
    // Created in the constructor's body, after the table and the registry it is connected to.
    // Being the last member, it releases its reference to the data source before they are
    // destroyed.
    std::shared_ptr<_UIShareTableStaticDataSource> source_;
};

} // namespace

TEST_F(ShareTableTest, RowsByTypeAndCellTypeAndTheRadioChoiceMoves) {
    show(Value::array({
        Value::dictionary({{"title", "Permissions"},
                           {"hheight", 28.7},
                           {"footer", "Anyone with the link can edit."},
                           {"items", Value::array({radio("Allow editing", 3), radio("View only", 2)})}}),
        Value::dictionary({{"items", Value::array({Value::dictionary({{"title", "Stop Sharing"},
                                                                      {"type", "action"},
                                                                      {"celltype", "centered"},
                                                                      {"action", "stopSharing:"}})})}}),
        Value::dictionary(
            {{"title", ""},
             {"items",
              Value::array({Value::dictionary(
                  {{"title", "More"}, {"type", "action"}, {"detail", "Options"}, {"action", "more:"}})})}}),
    }));
    EXPECT_EQ(table_->headerTitle(0), "PERMISSIONS");
    EXPECT_EQ(table_->footerTitle(0), "Anyone with the link can edit.");
    // The fraction is dropped, not rounded: 28.7 gives 28, where rounding would give 29.
    EXPECT_EQ(source_->heightForHeader(*table_, 0), 28);
    EXPECT_EQ(source_->heightForHeader(*table_, 1), std::nullopt) << "the table sizes it";
    EXPECT_FALSE(source_->viewForHeader(*table_, 1)) << "no title, no header view";
    EXPECT_TRUE(source_->viewForHeader(*table_, 2)) << "an empty title still has its view";

    // The registry starts with access 3, so the row whose value is 3 has the checkmark.
    EXPECT_EQ(cell(0, 0).accessoryType(), Panelry::CellAccessory::Checkmark);
    EXPECT_EQ(cell(0, 1).accessoryType(), Panelry::CellAccessory::None);
    // The tap writes 2 to the registry, and both rows must follow: the old choice loses its
    // checkmark as the new one gains it, without show() being called again.
    table_->tapRow({0, 1});
    EXPECT_EQ(registry_.access, 2);
    EXPECT_EQ(cell(0, 0).accessoryType(), Panelry::CellAccessory::None);
    EXPECT_EQ(cell(0, 1).accessoryType(), Panelry::CellAccessory::Checkmark);

    // Centered: a plain cell configured as an action row.
    EXPECT_EQ(cell(1, 0).className(), "TableViewCell");
    EXPECT_EQ(cell(1, 0).textLabel()->textAlignment(), Panelry::TextAlignment::Center);
    table_->tapRow({1, 0});
    // The cell itself is the sender, and the centered row reports the plain cell class.
    EXPECT_EQ(registry_.actions, (std::vector<std::string>{"stopSharing: TableViewCell"}));
    EXPECT_EQ(cell(2, 0).className(), "_UIShareDetailTableViewCell");
    EXPECT_EQ(cell(2, 0).accessoryType(), Panelry::CellAccessory::DisclosureIndicator);
    EXPECT_EQ(cell(2, 0).detailTextLabel()->text(), "Options");

    // No failure may have been recorded up to here, so the single one below belongs to the tap
    // that follows.
    EXPECT_TRUE(platform::assertion::recordedFailures().empty());
    // The registry returns false for "more:", and the data source both raises an assertion and
    // logs the missing name.
    table_->tapRow({2, 0});
    EXPECT_EQ(platform::assertion::recordedFailures(),
              (std::vector<std::string>{"The share table has no action \"more:\""}));
    EXPECT_TRUE(env_.log().contains("The share table has no action \"more:\""));
}

TEST_F(ShareTableTest, LinkRowsOfferCopyLinkUnlessDisabled) {
    // The title of a link row is also the text that is copied.
    const std::string link = "https://www.vosmire.com/share/Report.txt";
    show(Value::array({Value::dictionary(
        {{"title", "Link"},
         {"items",
          Value::array({Value::dictionary({{"title", link}, {"type", "link"}}),
                        Value::dictionary(
                            {{"title", "Link unavailable"}, {"type", "link"}, {"enabled", false}})})}})}));
    auto &menu = Panelry::MenuController::shared();
    // A disabled link row neither highlights nor opens the menu. It is tapped first, while no menu
    // is showing that could hide a mistake.
    EXPECT_FALSE(source_->shouldHighlightRow(*table_, {0, 1}));
    table_->tapRow({0, 1});
    EXPECT_FALSE(menu.isMenuVisible());

    EXPECT_TRUE(source_->shouldHighlightRow(*table_, {0, 0}));
    // Copying the link is offered to the menu, while another editing action such as paste is
    // refused.
    EXPECT_TRUE(source_->canPerformAction("copyLink:"));
    EXPECT_FALSE(source_->canPerformAction("paste:"));
    table_->tapRow({0, 0});
    ASSERT_TRUE(menu.isMenuVisible());
    ASSERT_EQ(menu.menuItems().size(), 1u);
    EXPECT_TRUE(menu.chooseItem("Copy Link"));
    EXPECT_EQ(Panelry::Pasteboard::general().string(), link);
    EXPECT_FALSE(table_->indexPathForSelectedRow()) << "the menu's hiding deselects the row";
}

TEST_F(ShareTableTest, ToggleRowsShowTheirValueAndCallTheirActionWithTheSwitch) {
    // The switch reads its state through the key, so an access of 0 must show as off.
    registry_.access = 0;
    show(Value::array(
        {Value::dictionary({{"items", Value::array({Value::dictionary({{"title", "Anyone"},
                                                                       {"type", "toggle"},
                                                                       {"key", "accessType"},
                                                                       {"action", "stopSharing:"}})})}})}));
    // The switch is the cell's accessory view, and the cast fails if the row was given another
    // kind of accessory.
    auto toggle = std::dynamic_pointer_cast<Panelry::Switch>(cell(0, 0).accessoryView());
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->isOn());
    EXPECT_FALSE(source_->shouldHighlightRow(*table_, {0, 0})) << "toggle rows never highlight";
    // The action runs when the switch changes, with the switch as sender and not the cell around
    // it.
    toggle->toggle();
    EXPECT_EQ(registry_.actions, (std::vector<std::string>{"stopSharing: Switch"}));
}
