// The screen read back as text, compared with the committed fixture.
#include "panelry_fixture.h"

#include <Panelry/alert.h>
#include <Panelry/containers.h>
#include <Panelry/table_view.h>
#include <Panelry/table_view_controller.h>
#include <Panelry/text_input.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace Panelry;
using panelry_test::PanelryTest;

namespace {

// Feeds the sample list: two rows with counts under a titled section, then a single row in a
// section without a title.
struct Projects : TableViewDataSource {
    int numberOfSections(TableView &) override { return 2; }
    int numberOfRows(TableView &, int section) override { return section == 0 ? 2 : 1; }
    CellRef cellForRow(TableView &, IndexPath p) override {
        auto cell = std::make_shared<TableViewCell>(p.section == 0 ? TableViewCellStyle::Value1
                                                                   : TableViewCellStyle::Default);
        cell->textLabel()->setText(p.section == 0 ? (p.row == 0 ? "Seed Notes" : "Watch Beta") : "Outbox");
        // Cells of the Default style may have no detail label, so it is checked before use. In the
        // first section, row 0 shows 3 and row 1 shows 1.
        if (cell->detailTextLabel())
            cell->detailTextLabel()->setText(p.row == 0 ? "3" : "1");
        cell->setAccessoryType(CellAccessory::DisclosureIndicator);
        return cell;
    }
    std::optional<std::string> titleForHeader(TableView &, int section) override {
        // No value means the section has no header title, which differs from an empty one.
        return section == 0 ? std::optional<std::string>("Projects") : std::nullopt;
    }
};

// A file that cannot be opened reads as an empty string, so a missing fixture shows up as a failed
// comparison and not as an exception.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST_F(PanelryTest, DumpOfASampleScreenMatchesTheFixture) {
    auto projects = std::make_shared<Projects>();
    auto list = std::make_shared<ViewController>();
    list->setTitle("Feedback");
    list->navigationItem().setLeftBarButtonItem(list->editButtonItem());
    list->navigationItem().setRightBarButtonItem(
        BarButtonItem::withSystemItem(SystemItem::Compose, [](BarButtonItem &) {}));
    auto table = std::make_shared<TableView>(Application::shared().screen().bounds(), 1);
    table->setAccessibilityIdentifier("projects");
    table->setDataSource(projects);
    list->view()->addSubview(table);

    auto detail = std::make_shared<ViewController>();
    detail->setTitle("Summary");
    auto heading = Label::make("Choose a project");
    heading->setAccessibilityIdentifier("heading");
    auto search = std::make_shared<TextField>();
    search->setPlaceholder("Search");
    auto send = Button::make(ButtonType::System, "Send");
    send->setEnabled(false);
    auto spinner = std::make_shared<ActivityIndicatorView>();
    for (const ViewRef &v : std::vector<ViewRef>{heading, search, send, spinner})
        detail->view()->addSubview(v);

    auto split = SplitViewController::make();
    split->setViewControllers({NavigationController::make(list), NavigationController::make(detail)});
    // The idiom is set before the split view is shown, so that it appears as on a tablet from the
    // start.
    Application::shared().screen().setIdiom(UserInterfaceIdiom::Pad);
    show(split);
    table->reloadData();

    auto alert = AlertController::make("Sign Out?", "Drafts stay on this device.", AlertStyle::Alert);
    alert->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel));
    alert->addAction(AlertAction::make("Sign Out", AlertActionStyle::Destructive));
    // The alert goes over the whole split view, and pumping finishes its animated presentation
    // before the screen is read.
    split->presentViewController(alert, true);
    driver.pump();

    // The build has to define the fixture directory as a string literal, since it is joined to the
    // file name here.
    const std::string expected = readFile(std::string(PANELRY_FIXTURE_DIR) + "/sample_screen.txt");
    // On a mismatch the full dump is printed as well, which shows the text the fixture would need
    // to hold if the change is intended.
    EXPECT_EQ(driver.dump(), expected) << driver.dump();
}

namespace {

// A grouped list as a table view controller shows it: titled sections, one renamed as it shows,
// footers from a title and from a view, an icon per row, and a cover laid over the table.
class Mailboxes : public TableViewController {
public:
    Mailboxes() : TableViewController(1) {}
    // The dump prints this name on the controller's line.
    std::string className() const override { return "Mailboxes"; }
    int numberOfSections(TableView &) override { return 3; }
    // The last section is empty on purpose: its header must still appear in the dump.
    int numberOfRows(TableView &, int section) override { return section == 2 ? 0 : 1; }
    CellRef cellForRow(TableView &, IndexPath p) override {
        auto cell = std::make_shared<TableViewCell>();
        cell->textLabel()->setText(p.section == 0 ? "Inbox" : "Outbox");
        cell->imageView()->setImage(icon);
        return cell;
    }
    std::optional<std::string> titleForHeader(TableView &, int section) override {
        // Sections 1 and 2 start with the same title; the first of them is renamed when its header
        // is displayed.
        return section == 0 ? "Watch Seed" : "Phone Seed";
    }
    std::optional<std::string> titleForFooter(TableView &, int section) override {
        // Footers come from two sources: a title for section 0 here and a view for section 1
        // below. Section 2 has neither.
        return section == 0 ? std::optional<std::string>("Closed") : std::nullopt;
    }
    ViewRef viewForFooter(TableView &, int section) override { return section == 1 ? footer : nullptr; }
    void willDisplayHeaderView(TableView &, View &header, int section) override {
        // The header arrives as a plain view, so the cast makes sure it is the standard kind
        // before its text label is used.
        if (auto *standard = dynamic_cast<TableViewHeaderFooterView *>(&header); standard && section == 1)
            standard->textLabel()->setText("Phone Seed (2)");
    }

    // Read for each row as its cell is made, so it has to be set before the table loads.
    ImageRef icon;
    // Kept as a member, so that each request for the footer of section 1 gets the same view.
    std::shared_ptr<Label> footer = Label::make("-3 over the limit");
};

} // namespace

TEST_F(PanelryTest, DumpOfATableViewControllerPrintsItsSectionsWithHeadersAndFooters) {
    auto icon = Image::blank({20, 20});
    // The registered name is what the dump prints for this image, both in the navigation bar and
    // in the rows.
    Image::registerNamed("mailbox", icon);
    auto list = std::make_shared<Mailboxes>();
    list->icon = icon;
    auto gear = BarButtonItem::withImage(icon, BarItemStyle::Plain, [](BarButtonItem &) {});
    // The item has an image and no title, so this label is what the dump shows for it and what the
    // tap at the end looks for.
    gear->setAccessibilityLabel("Settings");
    list->navigationItem().setLeftBarButtonItem(gear);
    auto nav = NavigationController::make(list);
    show(nav);
    auto spinner = std::make_shared<ActivityIndicatorView>();
    spinner->startAnimating();
    // Added straight to the table, outside its sections, so the dump lists it after the last of
    // them.
    list->tableView()->addSubview(spinner);
    list->tableView()->reloadData();

    // Section 1 reads "Phone Seed (2)", the text put into the header view and not the title from
    // the data source. Section 2 prints a header alone, having no rows and no footer.
    EXPECT_EQ(driver.dump(), "Window\n"
                             "  NavigationController\n"
                             "    navigation bar left [image=mailbox label=\"Settings\"]\n"
                             "    stack 1\n"
                             "    Mailboxes\n"
                             "      TableView\n"
                             "        section 0 \"Watch Seed\"\n"
                             "          row 0 \"Inbox\" image=mailbox\n"
                             "          footer \"Closed\"\n"
                             "        section 1 \"Phone Seed (2)\"\n"
                             "          row 0 \"Outbox\" image=mailbox\n"
                             "          footer \"-3 over the limit\"\n"
                             "        section 2 \"Phone Seed\"\n"
                             "        ActivityIndicatorView animating\n");
    // The item's action does nothing, so the test checks only that the driver finds the item by
    // its label and can tap it.
    EXPECT_TRUE(driver.tap("Settings").ok());
}
