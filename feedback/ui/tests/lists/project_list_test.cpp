// The project list against the portal stand-in: rows and footers per project, the counts title,
// which project and form the new-report button opens, the pickers and their popover, the loading
// cover, and memory warnings.
#include "PLRListsFixture.h"

#include <PlumoraData/inbox.h>
#include <PlumoraData/project.h>

namespace {

using plr_lists_test::ListsFixture;

// Sections are addressed by project ID here, because their numbers follow the list's own sort
// order and shift as projects are added.
class ProjectListTest : public ListsFixture {
protected:
    // Both switches live in the shared user defaults, so a value left behind would change the rows
    // or headers that a later test sees. The list is released before the base fixture takes down
    // what it set up.
    void TearDown() override {
        for (const char *key : {PLRShowFormsCountKey, PLRHideSendFeedbackRowKey})
            platform::UserDefaults::standard().removeObject(key);
        list.reset();
        ListsFixture::TearDown();
    }
    // ASSERT_TRUE leaves by a plain return, so this helper has to return void. The list goes into
    // a navigation stack because the tests reach its bar buttons and the controllers it pushes.
    void showList() {
        list = instantiate<PLRProjectListViewController>("PLRProjectList");
        ASSERT_TRUE(list);
        show(Panelry::NavigationController::make(list));
    }
    // A project's place in sortedProjects() is its section number. The result is -1 for a project
    // the list does not hold; an unset ID matches no number.
    int sectionOf(int64_t projectID) const {
        const auto &projects = list->sortedProjects();
        for (size_t i = 0; i < projects.size(); ++i)
            if (projects[i]->ID() == projectID)
                return static_cast<int>(i);
        return -1;
    }
    // The row count comes from the table, but the cells come from the controller itself, so rows
    // that are not on screen are read too.
    std::vector<std::string> rowTexts(int64_t projectID) {
        auto table = list->tableView();
        const int section = sectionOf(projectID);
        std::vector<std::string> texts;
        for (int row = 0; row < table->numberOfRows(section); ++row)
            texts.push_back(list->cellForRow(*table, {section, row})->textLabel()->text());
        return texts;
    }
    // An empty optional means the section has no footer.
    std::optional<std::string> footer(int64_t projectID) {
        return list->tableView()->footerTitle(sectionOf(projectID));
    }
    // The pump lets whatever the tap started, an editor or a picker, come up before the caller
    // looks.
    void tapCompose() {
        ASSERT_TRUE(list->navigationItem().rightBarButtonItem()->tap());
        driver.pump();
    }

    std::shared_ptr<PLRProjectListViewController> list;
    // The expected row titles come from the inbox classes, so the tests do not depend on the
    // wording.
    const std::string combined = PLRCombinedInbox().displayText(), drafts = PLRDraftsInbox().displayText(),
                      submitted = PLRSubmittedInbox().displayText(), outbox = PLROutbox().displayText();
};

TEST_F(ProjectListTest, MailboxRowsNewReportRowAndFootersFollowEachProject) {
    auto fixtures = portal->fixtures();
    // The last argument is the number of forms. With 0 the project is active but has nothing to
    // start, which sets it apart from the closed 102.
    fixtures.putProject(projectVariant(104, "No Forms Seed", false, "Active", {"24A1"}, 0));
    portal->setFixtures(fixtures);
    signInAndRefresh();
    // Details are loaded for 101 and 104 only; 102 still gets its rows and its footer from the
    // refresh alone.
    loadProjectDetails(101);
    loadProjectDetails(104);
    showList();
    // Active projects first, the one with more active forms before the other, then by status.
    std::vector<int64_t> order;
    for (const auto &p : list->sortedProjects())
        order.push_back(p->ID().value_or(0));
    EXPECT_EQ(order, (std::vector<int64_t>{101, 104, 102, 103}));

    const std::string create = "CREATE_FEEDBACK";
    EXPECT_EQ(rowTexts(101), (std::vector<std::string>{combined, drafts, submitted, create}));
    EXPECT_EQ(footer(101), std::nullopt);
    EXPECT_EQ(rowTexts(104), (std::vector<std::string>{combined, drafts, submitted}));
    EXPECT_EQ(footer(104), "NO_BUGFORMS_EXPLAIN");
    EXPECT_EQ(rowTexts(102), (std::vector<std::string>{combined, drafts, submitted}));
    EXPECT_EQ(footer(102), "PROJECT_CLOSED_EXPLAIN");

    // One uploading response brings the outbox in; the new-report row moves down by one.
    data->updateFormResponse(response(5001), PLRSubmissionStageUploading);
    // The change reaches the table later, so the test waits for the count to go from four rows to
    // five before it reads any text.
    ASSERT_TRUE(waitUntil([&] { return list->tableView()->numberOfRows(sectionOf(101)) == 5; }));
    EXPECT_EQ(rowTexts(101), (std::vector<std::string>{combined, drafts, submitted, outbox, create}));
    // Row 3 held the new-report row until now; the outbox has taken its place, and its detail text
    // counts the one uploading response.
    auto outboxCell = list->cellForRow(*list->tableView(), {sectionOf(101), 3});
    EXPECT_EQ(outboxCell->detailTextLabel()->text(), "1");

    // The switch takes away the row alone: a report can still be started from the bar button,
    // which has to stay enabled.
    platform::UserDefaults::standard().setBool(PLRHideSendFeedbackRowKey, true);
    list->reloadView();
    EXPECT_EQ(rowTexts(101), (std::vector<std::string>{combined, drafts, submitted, outbox}));
    ASSERT_TRUE(list->navigationItem().rightBarButtonItem());
    EXPECT_TRUE(list->navigationItem().rightBarButtonItem()->isEnabled());
}

TEST_F(ProjectListTest, CountsTitleNamesTheFormsAndResponsesOfTheProject) {
    // With a single project served, section 0 is known to be this one.
    serveOnly({projectVariant(105, "Counts Seed", false, "Active", {"24A1"}, 3)});
    // This is a copy, so the drafts added below reach the portal only through setFixtures, and
    // that has to happen before the refresh.
    auto fixtures = portal->fixtures();
    // The drafts go round forms 1050, 1051 and 1052, four to each, so the 12 in the title has to
    // be a sum over the project's forms.
    for (int64_t i = 0; i < 12; ++i) {
        platform::Value draft = platform::Value::dictionary();
        draft.set("id", platform::Value(int64_t(9000 + i)));
        draft.set("form_id", platform::Value(int64_t(1050 + i % 3)));
        fixtures.putResponse(1050 + i % 3, "draft", draft);
    }
    portal->setFixtures(fixtures);
    // Set before the list is shown, so that its first appearance already uses the counts.
    platform::UserDefaults::standard().setBool(PLRShowFormsCountKey, true);
    signInAndRefresh();
    loadProjectDetails(105);
    showList();
    EXPECT_TRUE(list->showsFormsCount());
    EXPECT_EQ(list->tableView()->headerTitle(0), "Counts Seed \rBug Forms (3), Form Responses (12)");
    // The header as it shows carries the same title in its label.
    auto headerLabel = [&] {
        auto *header = dynamic_cast<Panelry::TableViewHeaderFooterView *>(
            list->tableView()->headerViewForSection(0).get());
        return header ? header->textLabel()->text() : std::string("(no header)");
    };
    EXPECT_EQ(headerLabel(), "Counts Seed \rBug Forms (3), Form Responses (12)");

    platform::UserDefaults::standard().setBool(PLRShowFormsCountKey, false);
    // Appearing again makes the list take up the changed switch; the call stands in for coming
    // back from another screen.
    list->viewWillAppear(false);
    EXPECT_EQ(list->tableView()->headerTitle(0), "Counts Seed");
    EXPECT_EQ(headerLabel(), "Counts Seed");
}

// Project 301 is public with highest build 24A10 and is served in each case; these fields describe
// the non-public 302 next to it.
struct NewReportCase {
    const char *name;
    // Only has a meaning when secondBuild is set.
    bool secondIsClosed;
    // Null leaves project 302 out altogether.
    const char *secondBuild;
    // The project whose form opens (0: the project picker shows instead).
    int64_t opens;
};

class NewReportTest : public ProjectListTest, public testing::WithParamInterface<NewReportCase> {};

// Each project served has exactly one form, so no form picker can come between the choice of
// project and the editor.
TEST_P(NewReportTest, ComposeOpensTheRightProjectOrThePicker) {
    const NewReportCase &c = GetParam();
    std::vector<platform::Value> projects{projectVariant(301, "Public Seed", true, "Active", {"24A10"}, 1)};
    // The extra build 24A01 is lower than 301's 24A10. In the tie case the two projects therefore
    // differ in their build lists and agree only in the highest build.
    if (c.secondBuild)
        projects.push_back(projectVariant(302, "Private Seed", false, c.secondIsClosed ? "Closed" : "Active",
                                          {"24A01", c.secondBuild}, 1));
    serveOnly(projects);
    signInAndRefresh();
    loadProjectDetails(301);
    if (c.secondBuild)
        loadProjectDetails(302);
    showList();
    tapCompose();
    if (c.opens) {
        ASSERT_EQ(editors.size(), 1u);
        ASSERT_TRUE(editors[0]->seedBugForm);
        EXPECT_EQ(editors[0]->seedBugForm->project()->ID(), c.opens);
        // The form waits in pendingBugForm only until the editor has it; one left there could open
        // again later.
        EXPECT_FALSE(list->pendingBugForm());
        return;
    }
    // The picker has to come first: no editor may open before a project is chosen.
    EXPECT_TRUE(editors.empty());
    auto sheet = shownAlert();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->alertTitle(), "MULTIPLE_PROJECTS_PICK_ONE");
    std::vector<std::string> titles;
    for (const auto &action : sheet->actions())
        titles.push_back(action->title());
    // The picker does not go by ID: 302 stands before 301, and the cancel action closes the list.
    EXPECT_EQ(titles, (std::vector<std::string>{"Private Seed", "Public Seed", "CANCEL"}));
    ASSERT_TRUE(driver.tapAlertAction("Private Seed").ok());
    ASSERT_EQ(editors.size(), 1u);
    EXPECT_EQ(editors[0]->seedBugForm->project()->ID(), 302);
}

// Highest builds decide between two projects that can start a form. 24A10 against 24A10 is a tie
// and goes to the non-public 302; 24A99 against 24A10 differs, so the user is asked. A closed 302
// drops out, which leaves 301 despite the tie. The case names become part of the test names, so
// they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewReportTest,
    testing::Values(NewReportCase{"OnlyProject", false, nullptr, 301},
                    NewReportCase{"EqualHighestBuildsPickTheNonPublic", false, "24A10", 302},
                    NewReportCase{"DifferentHighestBuildsAsk", false, "24A99", 0},
                    NewReportCase{"NonPublicThatCannotStartLeavesThePublic", true, "24A10", 301}),
    [](const testing::TestParamInfo<NewReportCase> &param) { return std::string(param.param.name); });

// Covers the second picker, which chooses among the forms of one project, and checks that a
// cancelled choice does not affect the next one.
TEST_F(ProjectListTest, BugFormPickerListsFormsByRankAndCancelForgetsTheChoice) {
    signInAndRefresh();
    loadProjectDetails(101);
    showList();
    tapCompose(); // only project 101 can start forms; it has three
    auto sheet = shownAlert();
    ASSERT_TRUE(sheet);
    // Unlike the project picker, the form picker has no title.
    EXPECT_EQ(sheet->alertTitle(), "");
    auto forms = PLRObjectsAs<PLRBugForm>(*project(101)->fetchedProperty("activeBugForms"));
    // A stable sort keeps forms of equal rank in their fetched order, so the expected titles are
    // well defined even when ranks repeat.
    std::stable_sort(forms.begin(), forms.end(),
                     [](auto &a, auto &b) { return a->feedbackTypeRank() < b->feedbackTypeRank(); });
    std::vector<std::string> expected, titles;
    for (const auto &form : forms)
        expected.push_back(form->localizedFeedbackTypeName());
    // Appended after the forms, so an index into expected below it still names the same form in
    // forms.
    expected.push_back("CANCEL");
    for (const auto &action : sheet->actions())
        titles.push_back(action->title());
    EXPECT_EQ(titles, expected);

    ASSERT_TRUE(driver.tapAlertAction("CANCEL").ok());
    EXPECT_FALSE(list->pendingBugForm());
    EXPECT_TRUE(editors.empty());

    tapCompose();
    // The second form is picked on purpose: an editor that simply took the first one would fail
    // here.
    ASSERT_TRUE(driver.tapAlertAction(expected[1]).ok());
    ASSERT_EQ(editors.size(), 1u);
    EXPECT_EQ(editors[0]->seedBugForm, forms[1]);
    EXPECT_FALSE(list->pendingBugForm());
}

TEST_F(ProjectListTest, OnATabletPickersArePopoversFromTheRightOfTheBar) {
    // The idiom is set before the list is made, so that its size and its pickers are worked out
    // for a tablet.
    Panelry::Application::shared().screen().setIdiom(Panelry::UserInterfaceIdiom::Pad);
    signInAndRefresh();
    loadProjectDetails(101);
    showList();
    EXPECT_EQ(list->preferredContentSize(), (Panelry::Size{320, 600}));
    const double width = list->navigationController()->view()->bounds().width();
    // The popover points at the right fifth of the bar: for a stack 1000 points wide, x is 800 and
    // the width 200, with a height of 44.
    EXPECT_EQ(list->rectForPopover(), Panelry::Rect::make(width * 0.8, 0, width * 0.2, 44));
    tapCompose();
    auto sheet = shownAlert();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->modalPresentationStyle(), Panelry::ModalPresentationStyle::Popover);
    EXPECT_EQ(sheet->popoverPresentationController().permittedArrowDirections, 1u);
    EXPECT_EQ(sheet->popoverPresentationController().sourceRect, list->rectForPopover());
}

TEST_F(ProjectListTest, NewReportRowOpensTheOnlyFormAndMailboxRowsOpenTheirList) {
    serveOnly({projectVariant(301, "Public Seed", true, "Active", {"24A10"}, 1)});
    signInAndRefresh();
    loadProjectDetails(301);
    Panelry::Application::shared().screen().setIdiom(Panelry::UserInterfaceIdiom::Pad);
    list = instantiate<PLRProjectListViewController>("PLRProjectList");
    // The split view gives the list a detail pane beside it, which the second half of the test
    // watches.
    auto split = splitAround(list);
    show(split);
    auto table = list->tableView();
    // With no outbox the rows are combined, drafts, submitted and new report, so row 3 is the
    // new-report row.
    table->tapRow({0, 3});
    driver.pump();
    ASSERT_EQ(editors.size(), 1u);
    EXPECT_EQ(editors[0]->seedBugForm->project()->ID(), 301);
    // The editor has to be gone before the next tap, which is meant to act on the list with
    // nothing presented over it.
    editors[0]->dismissViewControllerAnimated(false);
    driver.pump();

    // Kept to tell a replaced detail pane from one that was merely left alone.
    auto detailBefore = split->viewControllers().at(1);
    table->tapRow({0, 1});
    driver.pump();
    // The mailbox opens on the list's own stack, not in the detail pane.
    auto shown = std::dynamic_pointer_cast<PLRInboxItemsViewController>(
        list->navigationController()->topViewController());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->inbox()->type(), PLRInboxTypeDrafts);
    EXPECT_EQ(shown->project()->ID(), 301);
    // Two panes: the detail goes back to a new empty stack.
    ASSERT_EQ(split->viewControllers().size(), 2u);
    EXPECT_NE(split->viewControllers()[1], detailBefore);
    auto *emptyStack = dynamic_cast<Panelry::NavigationController *>(split->viewControllers()[1].get());
    ASSERT_TRUE(emptyStack);
    EXPECT_TRUE(std::dynamic_pointer_cast<PLREmptyViewController>(emptyStack->topViewController()));
}

TEST_F(ProjectListTest, ProjectWithoutActiveFormsOpensNothing) {
    serveOnly({projectVariant(301, "Public Seed", true, "Active", {"24A10"}, 0)});
    signInAndRefresh();
    loadProjectDetails(301);
    showList();
    // Called directly, because without forms the bar button is disabled and cannot lead here.
    list->beginBugForProject(project(301), std::any());
    driver.pump();
    EXPECT_TRUE(editors.empty());
    // No picker may show either: there would be nothing in it to pick.
    EXPECT_FALSE(list->presentedViewController());
    EXPECT_FALSE(list->navigationItem().rightBarButtonItem()->isEnabled());
}

// The list is shown before anyone signs in, so the cover is seen through its whole course: up,
// gone with the first projects, and back after logging out.
TEST_F(ProjectListTest, LoadingCoverShowsWithoutProjectsAndAfterLogOut) {
    showList();
    auto table = list->tableView();
    auto cover = list->loadingView();
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->superview(), table.get());
    // The cover lies inside the table, so the table's own interaction is turned off with it and
    // has to come back when the cover goes.
    EXPECT_FALSE(table->isUserInteractionEnabled());
    EXPECT_FALSE(list->navigationItem().rightBarButtonItem()->isEnabled()); // no project list at all
    list->showLoadingView();
    EXPECT_EQ(list->loadingView(), cover); // never two covers

    // The strong reference is dropped so that only the list and the view tree can keep the cover
    // alive; otherwise the expiry check below could not succeed.
    std::weak_ptr<Panelry::View> shownCover = cover;
    cover.reset();

    signInAndRefresh();
    ASSERT_TRUE(waitUntil([&] { return !list->loadingView(); }));
    EXPECT_TRUE(shownCover.expired()); // removed from the table, not merely hidden
    EXPECT_TRUE(table->isUserInteractionEnabled());
    // The portal's standard projects 101, 102 and 103.
    EXPECT_EQ(table->numberOfSections(), 3);

    data->loginManager()->logOut();
    ASSERT_TRUE(waitUntil([&] { return list->loadingView() != nullptr; }));
    EXPECT_FALSE(table->isUserInteractionEnabled());
}

// Refused, cut or reset, a refresh that fails stops the spinner, says so, and offers Retry, which
// spins again until a refresh gets through.
TEST_F(ProjectListTest, AFailedRefreshStopsTheSpinnerAndOffersRetry) {
    using testing_portal::Fault;
    // The list is up before the sign-in, so its very first refresh already runs into a fault.
    showList();
    const auto failureShown = [&] {
        return driver.dump().find("Label \"PROJECTS_REFRESH_FAILED\"") != std::string::npos;
    };
    struct Case {
        const char *name;
        Fault fault;
    };
    // Only the first round signs in. Later rounds start from the failure the round before left on
    // screen and go on through Retry.
    bool first = true;
    for (const Case &c : {Case{"refused", Fault::statusCode(500)}, Case{"cut", Fault::dropResponseBody(1)},
                          Case{"reset", Fault::reset()}}) {
        SCOPED_TRACE(c.name);
        // The previous round's fault is removed first, so that each round meets only its own.
        portal->clearFaults();
        portal->fault(testing_portal::Route::Projects, c.fault);
        if (first) {
            EXPECT_FALSE(failureShown());
            signIn(); // the list asks for the projects once the participant is logged in
        } else {
            // Retry takes the failure away with its cover and spins on a new one. The refresh it
            // starts may fail again before the tap returns, so the old cover is what shows it.
            std::weak_ptr<Panelry::View> failedCover = list->loadingView();
            ASSERT_TRUE(driver.tap("RETRY").ok());
            // If the old cover is already destroyed, lock() gives null, and this line then
            // requires that some cover is up.
            EXPECT_NE(list->loadingView(), failedCover.lock());
            // Passes whether the old cover is destroyed or just detached from the table.
            EXPECT_FALSE(failedCover.lock() && failedCover.lock()->superview());
        }
        first = false;
        ASSERT_TRUE(waitUntil(failureShown)) << driver.dump();
        // One dump serves both checks, so they describe the same moment.
        const std::string screen = driver.dump();
        EXPECT_EQ(screen.find("ActivityIndicatorView"), std::string::npos) << screen;
        EXPECT_NE(screen.find("Button \"RETRY\""), std::string::npos) << screen;
        // The cover stays up after a failure, since it carries the message and the Retry button.
        EXPECT_TRUE(list->loadingView());
    }
    // From here the portal answers normally, so this Retry is the one that gets through.
    portal->clearFaults();
    ASSERT_TRUE(driver.tap("RETRY").ok());
    // Looked at before any waiting, because the spinner goes away together with the cover once the
    // projects arrive.
    EXPECT_NE(driver.dump().find("ActivityIndicatorView animating"), std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return !list->loadingView(); }));
    EXPECT_TRUE(list->tableView()->isUserInteractionEnabled());
    EXPECT_EQ(list->tableView()->numberOfSections(), 3);
}

TEST_F(ProjectListTest, MemoryWarningTurnsProjectsBackIntoFaults) {
    signInAndRefresh();
    showList();
    auto velomar = project(101);
    // The new name exists only in this object, as nothing saves it.
    velomar->setValue("name", platform::Value("Renamed"));
    ASSERT_EQ(velomar->name(), "Renamed");
    // Turning the object back into a fault drops its unsaved values. The next read of the name
    // fetches the stored one, so "Velomar Seed" shows that the object was really emptied.
    Panelry::Application::shared().receiveMemoryWarning();
    EXPECT_EQ(velomar->name(), "Velomar Seed");
}

TEST_F(ProjectListTest, SettingsButtonPresentsTheSettingsScene) {
    showList();
    auto settings = list->navigationItem().leftBarButtonItem();
    ASSERT_TRUE(settings);
    // An image item: the gear shows, assistive technology reads its label.
    EXPECT_EQ(settings->title(), "");
    ASSERT_TRUE(settings->image());
    EXPECT_EQ(settings->image()->name(), "settings-gear");
    EXPECT_EQ(settings->accessibilityLabel(), "PREFERENCES");
    // The driver finds the button by its accessibility label, since the title is empty.
    ASSERT_TRUE(driver.tap("PREFERENCES").ok());
    EXPECT_TRUE(list->navigationController()->presentedViewController());
}

} // namespace
