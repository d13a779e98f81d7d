// Outbox rows and the pie: the stage look table, progress from the upload record, observation
// that follows reuse and ends with the cell, and the pie's clamping and geometry.
#include "PLRListsFixture.h"

#include "lists/PLROutboxItemCell.h"
#include "lists/PLRRadialProgressView.h"

#include <PlumoraData/upload_task.h>

#include <cmath>

namespace {

using plr_lists_test::ListsFixture;

// Most tests drive a single cell without a table, handing it responses 5001 and 5002 directly. The
// labels are read straight after each change with no pump, so observation has to work at once.
class OutboxCellTest : public ListsFixture {
protected:
    void SetUp() override {
        ListsFixture::SetUp();
        signInAndRefresh();
        // The project's details must be loaded before response() can find the two responses in
        // local data.
        loadProjectDetails(101);
        first = response(5001);
        second = response(5002);
        ASSERT_TRUE(first && second);
        cell = std::make_shared<PLROutboxItemCell>();
        // Called by hand because no nib loads this cell.
        cell->awakeFromNib();
    }
    void TearDown() override {
        // The cell goes first because it may still be observing one of the responses.
        cell.reset();
        first.reset();
        second.reset();
        ListsFixture::TearDown();
    }
    // Both byte counts are set before the record is attached, so an observing cell never sees a
    // half-filled one. The record is returned so that tests can change it while it is being
    // watched.
    std::shared_ptr<PLRUploadTask> attachTask(const std::shared_ptr<PLRFormResponse> &r, int64_t sent,
                                              int64_t total) {
        auto task = std::static_pointer_cast<PLRUploadTask>(
            data->mainQueueContext()->insertNewObject(PLRUploadTask::entityName()));
        task->setValue("bytesUploaded", platform::Value(sent));
        task->setValue("bytesToUpload", platform::Value(total));
        r->setObject("uploadTask", task);
        return task;
    }
    std::string area() const { return cell->areaLabel()->text(); }
    float progress() const { return cell->progressView()->progress(); }

    std::shared_ptr<PLRFormResponse> first, second;
    std::shared_ptr<PLROutboxItemCell> cell;
};

// The stages are given as plain numbers to cover 0 to 6 without a gap. Red marks the two failures,
// 3 and 5, yet only 3 keeps its pie; stage 6 has a pie and no text.
TEST_F(OutboxCellTest, StageSetsTextColourAndPie) {
    const Panelry::Color red = Panelry::Color::rgba(1, 0, 0), dark = Panelry::Color::black();
    struct Row {
        PLRSubmissionStage stage;
        const char *text;
        Panelry::Color colour;
        bool pieShown;
    };
    const Row rows[] = {
        {0, "OUTBOX_READY_TO_UPLOAD", dark, false},
        {1, "OUTBOX_READY_TO_UPLOAD", dark, false},
        {2, "OUTBOX_UPLOADING", dark, true},
        {3, "OUTBOX_FAILED", red, true},
        {4, "OUTBOX_READY_FOR_COMPLETE", dark, false},
        {5, "OUTBOX_SUBMISSION_FAILED", red, false},
        {6, "", dark, true},
    };
    // One cell goes through all the rows, so a colour or pie left over from the stage before would
    // show: stage 4 has to undo both the red and the pie of stage 3.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.stage);
        cell->updateUploadStage(row.stage);
        EXPECT_EQ(area(), row.text);
        EXPECT_EQ(cell->areaLabel()->textColor(), row.colour);
        EXPECT_EQ(!cell->progressView()->isHidden(), row.pieShown);
    }
    EXPECT_FALSE(cell->titleLabel()->translatesAutoresizingMaskIntoConstraints());
    EXPECT_FALSE(cell->areaLabel()->translatesAutoresizingMaskIntoConstraints());
}

TEST_F(OutboxCellTest, ProgressComesFromTheUploadRecordAndFollowsItLive) {
    cell->setObservedResponse(first);
    EXPECT_EQ(progress(), 0.0f); // no upload record
    auto task = attachTask(first, 5, 0);
    EXPECT_EQ(progress(), 0.0f); // a byte total of 0 is an empty pie
    // The total is still 0 after this line, so the pie stays empty; once it becomes 200, progress
    // is 50 / 200 = 0.25.
    task->setValue("bytesUploaded", platform::Value(int64_t(50)));
    task->setValue("bytesToUpload", platform::Value(int64_t(200)));
    EXPECT_FLOAT_EQ(progress(), 0.25f);
    first->setLocalSubmissionStage(PLRSubmissionStageFailed);
    EXPECT_EQ(area(), "OUTBOX_FAILED");
}

// A reused cell must drop its old response before taking the next one, or a change to the old
// report would repaint a row that now stands for another.
TEST_F(OutboxCellTest, ObservationFollowsReuseAndEndsWithTheCell) {
    cell->setObservedResponse(first);
    EXPECT_TRUE(first->hasObservers());
    second->setLocalSubmissionStage(PLRSubmissionStageUploading);
    cell->setObservedResponse(second);
    EXPECT_EQ(cell->observedResponse(), second);
    EXPECT_FALSE(first->hasObservers());
    EXPECT_EQ(area(), "OUTBOX_UPLOADING");
    first->setLocalSubmissionStage(PLRSubmissionStageCompletionFailed); // no longer heard
    EXPECT_EQ(area(), "OUTBOX_UPLOADING");
    // The same response again keeps its observation and shows its state.
    cell->setObservedResponse(second);
    second->setLocalSubmissionStage(PLRSubmissionStageAwaitingLogin);
    EXPECT_EQ(area(), "OUTBOX_READY_FOR_COMPLETE");
    EXPECT_TRUE(second->hasObservers());
    // The test holds the only reference it knows of, so this should destroy the cell, and its
    // observation has to end with it. Otherwise the stage change below would call into a cell that
    // no longer exists.
    cell.reset();
    EXPECT_FALSE(second->hasObservers());
    second->setLocalSubmissionStage(PLRSubmissionStageFailed); // nobody left to call
}

// The stage is set before the list opens, since that is what puts 5001 in the outbox. The later
// change reaches the visible row through its observation; nothing here reloads the list.
TEST_F(OutboxCellTest, OutboxListRowsObserveTheirResponses) {
    first->setLocalSubmissionStage(PLRSubmissionStageUploading);
    auto list = instantiate<PLRInboxItemsViewController>("PLRInboxItems");
    list->setInbox(std::make_shared<PLROutbox>());
    list->setProject(project(101));
    show(Panelry::NavigationController::make(list));
    auto row = std::dynamic_pointer_cast<PLROutboxItemCell>(list->tableView()->cellForRow({0, 0}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->observedResponse(), first);
    EXPECT_EQ(row->areaLabel()->text(), "OUTBOX_UPLOADING");
    first->setLocalSubmissionStage(PLRSubmissionStageFailed);
    EXPECT_EQ(row->areaLabel()->text(), "OUTBOX_FAILED");
}

TEST(RadialProgressViewTest, ProgressIsClampedToZeroToOne) {
    PLRRadialProgressView pie;
    // The inputs cover both sides of the range, its ends and a value within it. NaN needs a case
    // of its own because comparisons with it are false, so a plain range check can let it through;
    // it has to end up as 0.
    const std::pair<float, float> cases[] = {{1.7f, 1},    {-0.2f, 0}, {std::nanf(""), 0},
                                             {0.5f, 0.5f}, {1, 1},     {0, 0}};
    for (const auto &[given, stored] : cases) {
        pie.setProgress(given);
        EXPECT_EQ(pie.progress(), stored) << given;
    }
}

TEST(RadialProgressViewTest, CircleIsCentredAndTheWedgeSweepsFromTwelveOClock) {
    // The shorter side, 30, less 1 at each edge gives a diameter of 28. Centring gives x = (40 -
    // 28) / 2 = 6 and y = (30 - 28) / 2 = 1. The frame's origin (5, 7) plays no part, as the
    // result is in the view's own coordinates.
    EXPECT_EQ(PLRRadialProgressView::circleRectForFrame(Panelry::Rect::make(5, 7, 40, 30)),
              Panelry::Rect::make(6, 1, 28, 28));
    PLRRadialProgressView pie(Panelry::Rect::make(0, 0, 40, 30));
    pie.setTintColor(Panelry::Color::rgba(0, 0, 1));
    pie.setProgress(0.25f);
    Panelry::GraphicsContext context;
    pie.drawRect(context, pie.bounds());
    // The flip maps the circle's centre (20, 15) onto itself.
    EXPECT_EQ(context.toDevice({20, 15}), (Panelry::Point{20, 15}));
    const auto &ops = context.operations();
    // An assertion and not an expectation, since the checks below index up to ops[4].
    ASSERT_GE(ops.size(), 5u);
    EXPECT_EQ(ops[0], "translate 0 30");
    EXPECT_NE(ops[2].find("stroke ellipse"), std::string::npos);
    EXPECT_NE(ops[2].find(" 1"), std::string::npos);
    // The wedge starts at pi / 2 = 1.5708, which is twelve o'clock once the y axis is flipped, and
    // goes clockwise by 0.25 of a full turn, another 1.5708, to end at 0, three o'clock. The
    // radius 14 is half the diameter of 28.
    EXPECT_NE(ops[4].find("arc (20,15) 14 1.5708 0 cw"), std::string::npos) << ops[4];
    EXPECT_NE(ops.back().find("fill path"), std::string::npos);
}

} // namespace
