// Tables: cell fields, reloads, swipe actions, editing, multiple selection, scroll target, reuse.
#include "panelry_fixture.h"

#include <Panelry/table_view.h>
#include <Panelry/view_controller.h>

#include <gtest/gtest.h>

using namespace Panelry;
using panelry_test::PanelryTest;

namespace {

// Serves as both data source and delegate over one nested vector of row texts, and logs what the
// table asks of it. Tests change sections directly and must then reload, since the table learns of
// the change only through its calls here. Indexes are used unchecked, so paths must match the
// current rows.
struct Rows : TableViewDataSource, TableViewDelegate {
    std::vector<std::vector<std::string>> sections{{"Alpha", "Beta", "Gamma"}};
    TableViewCellStyle style = TableViewCellStyle::Value1;
    int made = 0;
    std::vector<std::string> selected, deselected, deleted;

    int numberOfSections(TableView &) override { return static_cast<int>(sections.size()); }
    int numberOfRows(TableView &, int s) override {
        return static_cast<int>(sections[static_cast<size_t>(s)].size());
    }
    CellRef cellForRow(TableView &tv, IndexPath p) override {
        // A reused cell still carries the texts of its former row, so both labels are written each
        // time, whether the cell is new or not. made counts only new cells, which is how a test
        // can tell reuse from creation.
        CellRef cell = tv.dequeueReusableCell("row");
        if (!cell) {
            ++made;
            cell = std::make_shared<TableViewCell>(style, "row");
        }
        cell->textLabel()->setText(sections[static_cast<size_t>(p.section)][static_cast<size_t>(p.row)]);
        // The Default style has no detail label, so the pointer is null there.
        if (cell->detailTextLabel())
            cell->detailTextLabel()->setText("detail");
        return cell;
    }
    std::optional<std::string> titleForHeader(TableView &, int s) override {
        return "Section " + std::to_string(s);
    }
    void commitEditingStyle(TableView &tv, CellEditingStyle, IndexPath p) override {
        auto &rows = sections[static_cast<size_t>(p.section)];
        // The text is copied before the erase, which would destroy it. The erase in turn comes
        // before deleteRows, so that the table finds one row fewer when it asks for the count.
        deleted.push_back(rows[static_cast<size_t>(p.row)]);
        rows.erase(rows.begin() + p.row);
        tv.deleteRows({p}, TableRowAnimation::Fade);
    }
    void didSelectRow(TableView &, IndexPath p) override { selected.push_back(std::to_string(p.row)); }
    void willDisplayHeaderView(TableView &, View &header, int s) override {
        headersShown.push_back(s);
        if (auto *standard = dynamic_cast<TableViewHeaderFooterView *>(&header); standard && renameHeaders)
            standard->textLabel()->setText("Renamed " + std::to_string(s));
    }
    std::vector<int> headersShown;
    bool renameHeaders = false;
    void didDeselectRow(TableView &, IndexPath p) override { deselected.push_back(std::to_string(p.row)); }
    std::optional<SwipeActionsConfiguration> trailingSwipeActions(TableView &, IndexPath p) override {
        // Only the first row offers a swipe action. For the others a driver has to rely on the
        // actions from editActionsForRow.
        if (p.row != 0)
            return std::nullopt;
        return SwipeActionsConfiguration{
            {ContextualAction::make(1, "Delete", [this](ContextualAction &, View *, auto done) {
                deleted.push_back("swiped");
                done(true);
            })}};
    }
    std::vector<ActionRef> editActionsForRow(TableView &, IndexPath) override {
        return {ContextualAction::make(0, "Mark Read", [this](ContextualAction &, View *, auto done) {
            // Nothing is deleted here; the list doubles as a log of the actions that ran. The
            // closures capture this, so the object has to outlive the actions it hands out.
            deleted.push_back("marked");
            done(true);
        })};
    }
};

class TableTest : public PanelryTest {
protected:
    void SetUp() override {
        PanelryTest::SetUp();
        controller = std::make_shared<ViewController>();
        table = std::make_shared<TableView>(Application::shared().screen().bounds());
        // One object fills both roles. They are set before the table is shown, so its first rows
        // and headers already come from it.
        table->setDataSource(rows);
        table->setTableDelegate(rows);
        controller->view()->addSubview(table);
        show(controller);
    }
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<ViewController> controller;
    std::shared_ptr<TableView> table;
};

} // namespace

TEST_F(TableTest, CellStylesCarryTheirLabels) {
    for (auto style : {TableViewCellStyle::Default, TableViewCellStyle::Value1}) {
        TableViewCell cell(style, "id");
        EXPECT_EQ(cell.detailTextLabel() != nullptr, style != TableViewCellStyle::Default);
        cell.textLabel()->setText("Title");
        if (cell.detailTextLabel())
            cell.detailTextLabel()->setText("Value");
        // The same two labels are joined with " | " for the displayed text and with a comma for
        // accessibility; a cell without a detail label gives the title alone.
        EXPECT_EQ(cell.displayedText(), style == TableViewCellStyle::Default ? "Title" : "Title | Value");
        EXPECT_EQ(cell.accessibilityLabel(), style == TableViewCellStyle::Default ? "Title" : "Title, Value");
    }
    CellRef beta = table->cellForRow({0, 1});
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->textLabel()->text(), "Beta");
    EXPECT_EQ(table->headerTitle(0), "Section 0");
}

TEST_F(TableTest, ReloadsAreCountedAndReuseCells) {
    // Read after SetUp has shown the table, so the cells for the three rows exist and any increase
    // from here on comes from the reloads.
    int madeBefore = rows->made;
    table->reloadData();
    table->reloadSections({0}, TableRowAnimation::Automatic);
    table->reloadRows({{0, 1}}, TableRowAnimation::None);
    EXPECT_EQ(table->counters().reloadData, 1);
    EXPECT_EQ(table->counters().reloadSections, 1);
    EXPECT_EQ(table->counters().reloadRows, 1);
    // Holds the animation of the latest reload, None from reloadRows, and no longer Automatic from
    // reloadSections.
    EXPECT_EQ(table->counters().lastAnimation, TableRowAnimation::None);
    EXPECT_EQ(rows->made, madeBefore) << "reloads must reuse the cells already made";
}

TEST_F(TableTest, SwipeActionsAndRowActionsRunByTitle) {
    // "Alpha" is row 0 and gets its action from trailingSwipeActions. "Beta" is row 1, where that
    // answers nothing, so "Mark Read" comes from the row actions and "Delete" cannot be found.
    ASSERT_TRUE(driver.tapSwipeAction("Alpha", "Delete").ok());
    ASSERT_TRUE(driver.tapSwipeAction("Beta", "Mark Read").ok());
    EXPECT_FALSE(driver.tapSwipeAction("Beta", "Delete").ok());
    EXPECT_EQ(rows->deleted, (std::vector<std::string>{"swiped", "marked"}));
}

TEST_F(TableTest, EditingDeletesThroughTheDataSource) {
    table->setEditing(true, true);
    EXPECT_TRUE(table->cellForRow({0, 0})->isEditing());
    // Goes through commitEditingStyle, which erases "Beta" from the data and then tells the table.
    // "Gamma" moves up from row 2 to row 1, and two rows remain.
    table->commitDelete({0, 1});
    EXPECT_EQ(rows->deleted, std::vector<std::string>{"Beta"});
    EXPECT_EQ(table->numberOfRows(0), 2);
    EXPECT_EQ(table->counters().deleteRows, 1);
    EXPECT_EQ(table->cellForRow({0, 1})->textLabel()->text(), "Gamma");
}

TEST_F(TableTest, SelectionIsSingleUnlessMultipleIsAllowed) {
    ASSERT_TRUE(driver.tap("Alpha").ok());
    // In single mode the new selection replaces the old one, and the delegate hears that row 0 was
    // deselected.
    ASSERT_TRUE(driver.tap("Gamma").ok());
    EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 2}}));
    EXPECT_EQ(rows->deselected, std::vector<std::string>{"0"});

    // The selected "Gamma" carries over into editing. "Alpha" is tapped on and off again and
    // "Beta" stays on, which leaves rows 1 and 2. The list comes in row order, not tap order.
    table->setEditing(true, false);
    table->setAllowsMultipleSelectionDuringEditing(true);
    ASSERT_TRUE(driver.tap("Alpha").ok());
    ASSERT_TRUE(driver.tap("Beta").ok());
    ASSERT_TRUE(driver.tap("Alpha").ok()); // a second tap deselects in multiple mode
    EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 1}, {0, 2}}));
    EXPECT_TRUE(table->cellForRow({0, 1})->isSelected());
    // Leaving editing clears the whole selection, including the row that was chosen before editing
    // began.
    table->setEditing(false, false);
    EXPECT_TRUE(table->indexPathsForSelectedRows().empty());
}

TEST_F(TableTest, ARowOfACustomCellIsTappedByALabelItShows) {
    CellRef gamma = table->cellForRow({0, 2});
    ASSERT_NE(gamma, nullptr);
    // Emptied so that the row can only be matched by the label added to its content view, not by
    // the standard one.
    gamma->textLabel()->setText("");
    gamma->contentView()->addSubview(Label::make("Tap to answer"));
    ASSERT_TRUE(driver.tap("Tap to answer").ok());
    EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 2}}));
    EXPECT_FALSE(driver.tap("Not shown anywhere").ok());
}

TEST_F(TableTest, ASectionHeaderInViewIsOfferedToTheDelegateBeforeItShows) {
    rows->sections.push_back({"Delta"});
    rows->renameHeaders = true;
    // SetUp has already shown section 0, so the log is emptied to leave only the headers from this
    // reload. Both sections have to fit in the view for the list to be 0 and 1.
    rows->headersShown.clear();
    table->reloadData();
    EXPECT_EQ(rows->headersShown, (std::vector<int>{0, 1}));
    auto *header = dynamic_cast<TableViewHeaderFooterView *>(table->headerViewForSection(1).get());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->textLabel()->text(), "Renamed 1");
    // The delegate renames only the header view. headerTitle() still gives the data source's text,
    // while the dump shows what the view displays.
    EXPECT_EQ(table->headerTitle(1), "Section 1") << "the data source's title stays";
    EXPECT_NE(driver.dump().find("section 1 \"Renamed 1\""), std::string::npos) << driver.dump();
}

TEST_F(TableTest, ScrollTargetAndVisibleRowsFollowTheBounds) {
    // Replaces the three rows with forty, more than fit in the table's bounds, so cells exist for
    // only some of them.
    rows->sections[0].clear();
    for (int i = 0; i < 40; ++i)
        rows->sections[0].push_back("Row " + std::to_string(i));
    table->reloadData();
    EXPECT_LT(table->visibleCells().size(), 40u);
    table->scrollToRow({0, 30}, ScrollPosition::Top, false);
    // Brings the cells up to date with the new offset before they are checked: row 30 must have a
    // cell, and row 0, now out of view, must answer null.
    table->layoutIfNeeded();
    EXPECT_EQ(table->scrollTarget(), (IndexPath{0, 30}));
    EXPECT_NE(table->cellForRow({0, 30}), nullptr);
    EXPECT_EQ(table->cellForRow({0, 0}), nullptr);
}
