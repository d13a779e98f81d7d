// The mailbox lists against the portal stand-in: deferred reloads, deleting drafts (one, several,
// refused), the detail pane, and what a tap on an outbox row does at each upload stage.
#include "PLRListsFixture.h"

#include "lists/PLROutboxItemCell.h"

#include <PlumoraData/announcement.h>
#include <PlumoraData/network_activity.h>
#include <PlumoraData/upload_task.h>

#include <testing/log_capture.h>

#include <foundation/format.h>

namespace {

using plr_lists_test::ListsFixture;

// The tests act on list, the screen itself, and compare it with two other places: the local data
// through response() and the portal through deletedAtPortal(). A deletion reaches the three at
// different times, hence the mix of immediate checks and waitUntil.
class InboxItemsTest : public ListsFixture {
protected:
    void SetUp() override {
        ListsFixture::SetUp();
        // User defaults outlive a single test, so TearDown removes the key again; otherwise later
        // tests would run at this log level.
        platform::UserDefaults::standard().setInteger(PLRLogLevelKey, 4);
    }
    void TearDown() override {
        platform::UserDefaults::standard().removeObject(PLRLogLevelKey);
        // The screens go before the base fixture releases the storyboard and its own parts.
        list.reset();
        split.reset();
        ListsFixture::TearDown();
    }
    // Project 101 with drafts 5001 and the extra ids given (newest first in the list).
    void loadProjectWithDrafts(const std::vector<int64_t> &extraDrafts) {
        // The drafts are put into the fixtures before signing in, so that the first refresh and
        // the loading of the details already bring them along.
        auto fixtures = portal->fixtures();
        for (size_t i = 0; i < extraDrafts.size(); ++i) {
            platform::Value draft = platform::Value::dictionary();
            draft.set("id", platform::Value(extraDrafts[i]));
            draft.set("form_id", platform::Value(int64_t(201)));
            // The day comes from the position: the first extra draft gets 2026-12-21, the second
            // 2026-12-22. A later id is therefore newer, and {5101, 5102} is listed as 5102, 5101,
            // 5001. The pattern has room for one digit, so for nine extra drafts.
            draft.set("updated_at",
                      platform::Value(platform::format("2026-12-2%dT10:00:00Z", static_cast<int>(i + 1))));
            fixtures.putResponse(201, "draft", draft);
        }
        portal->setFixtures(fixtures);
        signInAndRefresh();
        loadProjectDetails(101);
    }
    // The mailbox list of project 101, in a navigation stack; in a split view with two panes when asked.
    void showList(std::shared_ptr<PLRInbox> inbox, bool inSplit = false) {
        // Inbox and project are set before the screen is shown, so its first load already has
        // both. A failed assertion here leaves only this helper; the calling test goes on.
        list = instantiate<PLRInboxItemsViewController>("PLRInboxItems");
        ASSERT_TRUE(list);
        list->setInbox(std::move(inbox));
        list->setProject(project(101));
        if (inSplit) {
            // The idiom is set before the split view is built and shown, since the tests that use
            // it need both panes side by side.
            Panelry::Application::shared().screen().setIdiom(Panelry::UserInterfaceIdiom::Pad);
            split = splitAround(list);
            show(split);
        } else {
            show(Panelry::NavigationController::make(list));
        }
    }
    // Reads the list's own items and not the table's rows, so a test that cares about both checks
    // numberOfRows as well. An item without an id shows up as 0.
    std::vector<int64_t> rowIDs() const {
        std::vector<int64_t> ids;
        for (const auto &item : list->sortedInboxItems())
            ids.push_back(item->ID().value_or(0));
        return ids;
    }
    // The count runs on for as long as the table lives, so tests take its value beforehand and
    // compare the difference.
    int reloads() { return list->tableView()->counters().reloadData; }
    // Insists on exactly one action with the given title, then performs it as a finished swipe
    // would. With thenPump false the caller sees the list as the action itself left it, before the
    // driver has run anything queued.
    void swipe(int row, const std::string &title, bool thenPump = true) {
        auto actions = list->tableView()->swipeActionsForRow({0, row});
        ASSERT_EQ(actions.size(), 1u);
        ASSERT_EQ(actions[0]->title(), title);
        actions[0]->perform(nullptr, {});
        if (thenPump)
            driver.pump();
    }
    // An id the portal doesn't know gives false, so a mistyped id can't pass for a deletion.
    bool deletedAtPortal(int64_t id) const {
        auto state = portal->response(id);
        return state && state->deleted;
    }
    // Only for tests that called showList with inSplit true, as split is null otherwise. The
    // pointer is borrowed from the detail stack and must not be used once that controller has been
    // replaced.
    Panelry::ViewController *detailTop() const {
        auto *stack = dynamic_cast<Panelry::NavigationController *>(split->viewControllers().at(1).get());
        return stack ? stack->topViewController().get() : nullptr;
    }

    std::shared_ptr<PLRInboxItemsViewController> list;
    std::shared_ptr<Panelry::SplitViewController> split;
};

// The drafts list holds back a store change while the network is busy and catches up by itself
// when the activity ends. The other lists lack that last step, as the next test shows.
TEST_F(InboxItemsTest, DraftsListWaitsForTheEndOfANetworkBurst) {
    loadProjectWithDrafts({});
    showList(std::make_shared<PLRDraftsInbox>());
    EXPECT_EQ(list->title(), PLRDraftsInbox().displayText());
    EXPECT_EQ(rowIDs(), (std::vector<int64_t>{5001}));
    const int before = reloads();
    PLRNetworkActivityIndicator::startActivity();
    driver.pump();
    // The change arrives during the burst: needsUpdate records it and the reload count stays put.
    data->notificationCenter().post(PLRLocalDataDidChangeNotification);
    driver.pump();
    EXPECT_EQ(reloads(), before);
    EXPECT_TRUE(list->needsUpdate());
    PLRNetworkActivityIndicator::endActivity();
    driver.pump();
    // Exactly one more reload, so the end of the burst doesn't add to one already made.
    EXPECT_EQ(reloads(), before + 1);
    EXPECT_FALSE(list->needsUpdate());
    // A burst that ends with nothing put off reloads nothing.
    PLRNetworkActivityIndicator::startActivity();
    PLRNetworkActivityIndicator::endActivity();
    driver.pump();
    EXPECT_EQ(reloads(), before + 1);
}

// Each round puts off one change, then lets one occasion happen and expects one reload and a
// cleared needsUpdate. A cleared flag matters for the next round, which would otherwise start with
// a change still pending.
TEST_F(InboxItemsTest, OtherListsReloadAPutOffChangeAtTheirNextOccasion) {
    loadProjectWithDrafts({});
    showList(std::make_shared<PLRSubmittedInbox>());
    auto &center = data->notificationCenter();
    struct Occasion {
        const char *name;
        std::function<void()> happen;
    };
    const Occasion occasions[] = {
        {"appearing", [&] { list->viewWillAppear(false); }},
        {"editing ends", [&] { list->setEditing(false, false); }},
        {"upload status", [&] { center.post(PLRFormResponseUploadStatusChangeNotification); }},
        {"idle store change",
         [&] {
             // This occasion ends the activity itself, because the second change has to arrive
             // with the network idle. The loop leaves the activity running for it; ending it there
             // too would upset the balance of starts and ends.
             PLRNetworkActivityIndicator::endActivity();
             center.post(PLRLocalDataDidChangeNotification);
         }},
    };
    for (const auto &occasion : occasions) {
        SCOPED_TRACE(occasion.name);
        const int before = reloads();
        PLRNetworkActivityIndicator::startActivity();
        center.post(PLRLocalDataDidChangeNotification);
        driver.pump();
        EXPECT_TRUE(list->needsUpdate());
        if (std::string(occasion.name) != "idle store change") {
            PLRNetworkActivityIndicator::endActivity();
            driver.pump();
            EXPECT_EQ(reloads(), before); // no burst observer here
        }
        // Until now the change was only noted; the occasion is what turns it into a reload.
        occasion.happen();
        driver.pump();
        EXPECT_EQ(reloads(), before + 1);
        EXPECT_FALSE(list->needsUpdate());
    }
    // While editing a change is put off even with the network idle.
    list->setEditing(true, false);
    const int before = reloads();
    center.post(PLRLocalDataDidChangeNotification);
    driver.pump();
    EXPECT_EQ(reloads(), before);
    // Leaving edit mode reloads within the call, so there is no pump before the check.
    list->setEditing(false, false);
    EXPECT_EQ(reloads(), before + 1);
}

// Row 0 is 5101, dated after 5001, and is the one opened. Deleting row 1 must leave the detail
// alone; deleting row 0 must replace it with the empty screen, or the pane would go on showing a
// deleted draft.
TEST_F(InboxItemsTest, DeletingTheDraftShownInTheDetailEmptiesTheDetail) {
    loadProjectWithDrafts({5101});
    showList(std::make_shared<PLRDraftsInbox>(), true);
    ASSERT_EQ(rowIDs(), (std::vector<int64_t>{5101, 5001}));
    list->tableView()->tapRow({0, 0});
    driver.pump();
    auto *detail = dynamic_cast<plr_lists_test::RecordingDetail *>(detailTop());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->detailItem()->ID(), 5101);
    EXPECT_EQ(list->currDetailIndexPath(), (Panelry::IndexPath{0, 0}));
    // The detail's bar carries the split view's display-mode button beside its back button.
    ASSERT_TRUE(list->splitViewController());
    EXPECT_EQ(detail->navigationItem().leftBarButtonItem(),
              list->splitViewController()->displayModeButtonItem());
    EXPECT_TRUE(detail->navigationItem().leftItemsSupplementBackButton());

    swipe(1, "Delete"); // another draft: the detail stays
    EXPECT_EQ(rowIDs(), (std::vector<int64_t>{5101}));
    // Comparing pointers shows that the same controller stayed, not a new one for the same item.
    EXPECT_EQ(detailTop(), detail);
    swipe(0, "Delete");
    EXPECT_TRUE(rowIDs().empty());
    EXPECT_EQ(list->tableView()->numberOfRows(0), 0);
    EXPECT_TRUE(dynamic_cast<PLREmptyViewController *>(detailTop()));
    // The row leaves the list first; the portal's deletion and the removal from local data follow
    // later, so both are waited for.
    ASSERT_TRUE(waitUntil([&] { return deletedAtPortal(5001) && deletedAtPortal(5101); }));
    ASSERT_TRUE(waitUntil([&] { return !response(5001) && !response(5101); }));
}

TEST_F(InboxItemsTest, MultipleDeletionTakesOnlyTheResponsesNotCompleted) {
    loadProjectWithDrafts({5101, 5102});
    showList(std::make_shared<PLRDraftsInbox>());
    ASSERT_EQ(rowIDs(), (std::vector<int64_t>{5102, 5101, 5001}));
    // Only the local response changes. The list still holds it as a row, so the deletion has to
    // check each selected response again and not trust the listing.
    response(5101)->setCompleted(true); // completed meanwhile, still listed until a reload
    list->setEditing(true, false);
    auto table = list->tableView();
    EXPECT_FALSE(list->navigationController()->isToolbarHidden());
    ASSERT_TRUE(list->destructiveBarButtonItem());
    EXPECT_EQ(list->destructiveBarButtonItem()->systemItem(), Panelry::SystemItem::Trash);
    EXPECT_FALSE(list->destructiveBarButtonItem()->isEnabled());
    // In edit mode a tap selects the row instead of opening it. The trash button is disabled until
    // something is selected.
    for (int row : {0, 1, 2})
        table->tapRow({0, row});
    EXPECT_TRUE(list->destructiveBarButtonItem()->isEnabled());
    const int batches = table->counters().updateBlocks;
    ASSERT_TRUE(list->destructiveBarButtonItem()->tap());
    // At once, before any deletion has come back (a later reload drops the completed one too).
    EXPECT_EQ(rowIDs(), (std::vector<int64_t>{5101}));
    EXPECT_EQ(table->numberOfRows(0), 1);
    // Rows 5102 and 5001 go in a single table update. Two separate updates would shift the row
    // numbers in between.
    EXPECT_EQ(table->counters().updateBlocks, batches + 1);
    EXPECT_FALSE(list->isEditing());
    driver.pump();
    EXPECT_TRUE(list->navigationController()->isToolbarHidden());
    // Both requests must have arrived before the check on 5101 below means anything; earlier, its
    // deletion might just be on its way.
    ASSERT_TRUE(portal->waitForRequests(testing_portal::Route::DeleteResponse, 2, std::chrono::seconds(60)));
    ASSERT_TRUE(waitUntil([&] { return deletedAtPortal(5001) && deletedAtPortal(5102); }));
    EXPECT_FALSE(deletedAtPortal(5101));
}

// The row is removed before the portal answers, so a refusal has to undo that: the row returns,
// the response is still in local data and an alert explains why.
TEST_F(InboxItemsTest, ARefusedDeletionBringsTheRowBackAndSaysSo) {
    loadProjectWithDrafts({});
    showList(std::make_shared<PLRDraftsInbox>());
    portal->overrideReply(testing_portal::Route::DeleteResponse, 500, "{}");
    // No pump here, so the next line sees the removal before the refusal can be handled.
    swipe(0, "Delete", false);
    EXPECT_TRUE(rowIDs().empty()); // gone at once
    ASSERT_TRUE(waitUntil([&] { return shownAlert() != nullptr; }));
    EXPECT_EQ(shownAlert()->alertTitle(), "DELETE_FAILED_TITLE");
    EXPECT_EQ(shownAlert()->message(), "DELETE_FAILED_MESSAGE");
    EXPECT_EQ(rowIDs(), (std::vector<int64_t>{5001}));
    EXPECT_TRUE(response(5001));
    EXPECT_TRUE(driver.tapAlertAction("OK").ok());
}

// A tap depends on the stage: the first two cases do nothing visible, a failed completion hands
// the report to the application, and a failed upload starts the submission again.
// resumingOutboxItems is the guard that keeps a report from being resumed twice.
TEST_F(InboxItemsTest, OutboxTapsActByStageWithOneResumeAtATime) {
    loadProjectWithDrafts({});
    auto failed = response(5001);
    showList(std::make_shared<PLROutbox>());
    auto table = list->tableView();
    struct Case {
        PLRSubmissionStage stage;
        size_t reopened;
    };
    for (const Case c : {Case{PLRSubmissionStageUploading, 0}, Case{PLRSubmissionStageAwaitingLogin, 0},
                         Case{PLRSubmissionStageCompletionFailed, 1}}) {
        SCOPED_TRACE(c.stage);
        // Cleared for each case, so the count below belongs to this tap alone.
        shell->responses.clear();
        failed->setLocalSubmissionStage(c.stage);
        // The stage is changed directly on the response, so the list is reloaded to work from the
        // new one.
        list->reloadView();
        ASSERT_EQ(rowIDs(), (std::vector<int64_t>{5001}));
        table->tapRow({0, 0});
        driver.pump();
        EXPECT_EQ(shell->responses.size(), c.reopened);
        EXPECT_TRUE(list->resumingOutboxItems().empty());
    }
    // The last case leaves the single entry that is checked here, so the order of the cases
    // matters.
    EXPECT_EQ(shell->responses.front(), failed);

    // Stage 3 without an upload record (its answers were refused): the submission runs again from
    // the saved answers, once however often the row is tapped meanwhile.
    failed->setLocalSubmissionStage(PLRSubmissionStageFailed);
    list->reloadView();
    EXPECT_TRUE(list->canEditRow(*table, {0, 0}));
    table->tapRow({0, 0});
    EXPECT_FALSE(table->indexPathForSelectedRow());
    // The response enters the set during the tap itself, with no pump, so the second tap already
    // finds it there. The single SaveAnswers request below proves that it started nothing.
    EXPECT_TRUE(list->resumingOutboxItems().contains(failed));
    table->tapRow({0, 0});
    ASSERT_TRUE(waitUntil([&] { return list->resumingOutboxItems().empty(); }));
    EXPECT_EQ(portal->requests(testing_portal::Route::SaveAnswers).size(), 1u);
    EXPECT_FALSE(shownAlert()) << driver.dump();
}

TEST_F(InboxItemsTest, AResumeThatCannotStartSaysSoAndKeepsTheReport) {
    loadProjectWithDrafts({});
    auto failed = response(5001);
    failed->setLocalSubmissionStage(PLRSubmissionStageFailed);
    showList(std::make_shared<PLROutbox>());
    // The refusal is in place before the tap, so the very first step of the resume, saving the
    // answers, fails.
    portal->overrideReply(testing_portal::Route::SaveAnswers, 500, "{}");
    list->tableView()->tapRow({0, 0});
    ASSERT_TRUE(waitUntil([&] { return shownAlert() != nullptr; })) << driver.dump();
    EXPECT_EQ(shownAlert()->alertTitle(), "RESUME_FAILED_TITLE");
    EXPECT_EQ(shownAlert()->message(), "RESUME_FAILED_MESSAGE");
    // A failed resume must also leave the set, or the report would count as being resumed and
    // later taps would be ignored.
    EXPECT_TRUE(list->resumingOutboxItems().empty());
    EXPECT_TRUE(driver.tapAlertAction("OK").ok());
    // The report and its answers stay, in the outbox, for the next tap.
    EXPECT_EQ(rowIDs(), (std::vector<int64_t>{5001}));
    EXPECT_EQ(failed->localSubmissionStage(), PLRSubmissionStageFailed);
    EXPECT_FALSE(failed->answers().empty());
}

// No real upload runs: the test attaches an upload record to draft 5001, sets the stage and saves
// before the list opens. Stopping must then remove the row, the portal's response, the local one
// and the upload record.
TEST_F(InboxItemsTest, StopAsksThenCancelsTheUploadAndDeletes) {
    loadProjectWithDrafts({});
    auto uploading = response(5001);
    auto context = data->mainQueueContext();
    auto task = context->insertNewObject(PLRUploadTask::entityName());
    task->setValue("bytesToUpload", platform::Value(int64_t(100)));
    uploading->setObject("uploadTask", task);
    uploading->setLocalSubmissionStage(PLRSubmissionStageUploading);
    ASSERT_TRUE(data->saveToStore());
    showList(std::make_shared<PLROutbox>());
    ASSERT_EQ(rowIDs(), (std::vector<int64_t>{5001}));
    // An uploading row offers no delete control in edit mode; the only way out is the Stop swipe,
    // which asks first.
    EXPECT_EQ(list->editingStyleForRow(*list->tableView(), {0, 0}), Panelry::CellEditingStyle::None);

    swipe(0, "Stop");
    ASSERT_TRUE(shownAlert());
    EXPECT_EQ(shownAlert()->alertTitle(), "STOP_UPLOAD_TITLE");
    EXPECT_EQ(shownAlert()->message(), "STOP_UPLOAD_MESSAGE");
    ASSERT_TRUE(driver.tapAlertAction("CANCEL").ok());
    // Cancelling changes neither the row nor the stage, so the same swipe can be tried again
    // below.
    EXPECT_EQ(rowIDs(), (std::vector<int64_t>{5001}));
    EXPECT_EQ(uploading->localSubmissionStage(), PLRSubmissionStageUploading);

    swipe(0, "Stop");
    ASSERT_TRUE(driver.tapAlertAction("STOP").ok());
    EXPECT_TRUE(rowIDs().empty());
    ASSERT_TRUE(waitUntil([&] { return deletedAtPortal(5001); }));
    ASSERT_TRUE(waitUntil([&] { return !response(5001); }));
    // A fetch that fails counts as 1 here, so an error can't pass for an empty result.
    EXPECT_EQ(context->countForFetchRequest(Stratyx::FetchRequest(PLRUploadTask::entityName())).valueOr(1),
              0u);
}

TEST_F(InboxItemsTest, DetailSegueGivesTheItemAndMarksAnAnnouncementRead) {
    loadProjectWithDrafts({});
    showList(std::make_shared<PLRCombinedInbox>(), true);
    EXPECT_FALSE(list->canEditRow(*list->tableView(), {0, 0}));
    // The item count stands for "none found", as no row can have that index; the assertion after
    // the loop catches it. With several unread announcements the last one is used.
    size_t unreadRow = list->sortedInboxItems().size();
    for (size_t i = 0; i < list->sortedInboxItems().size(); ++i)
        if (std::dynamic_pointer_cast<PLRAnnouncement>(list->sortedInboxItems()[i]) &&
            list->sortedInboxItems()[i]->unread())
            unreadRow = i;
    ASSERT_LT(unreadRow, list->sortedInboxItems().size());
    auto announcement = list->sortedInboxItems()[unreadRow];
    list->tableView()->tapRow({0, static_cast<int>(unreadRow)});
    driver.pump();
    auto *detail = dynamic_cast<plr_lists_test::RecordingDetail *>(detailTop());
    ASSERT_TRUE(detail);
    // The detail gets the very object in the list, not another one with the same id.
    EXPECT_EQ(detail->detailItem(), announcement);
    const auto id = announcement->ID().value_or(0);
    // The acknowledgement reaches the portal some time after the detail is shown, so it is waited
    // for.
    ASSERT_TRUE(waitUntil([&] {
        auto acknowledged = portal->acknowledgements();
        return std::find(acknowledged.begin(), acknowledged.end(), id) != acknowledged.end();
    }));
}

} // namespace
