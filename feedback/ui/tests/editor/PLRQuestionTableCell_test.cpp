// The question cell's error arrow: shown once however often it is asked for, removed with its
// constraints, and added again with fresh ones that lay it out left of both labels.
#include "editor/PLRQuestionTableCell.h"

#include "editor/PLREditorChildScenes.h"

#include <PlumoraUI/testing/PLRScreenTest.h>
#include <PlumoraUI/testing/PLRTestImages.h>

#include <Panelry/driver.h>
#include <Panelry/layout.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Switches the error arrow of a question cell on and off and checks its place among the content
// view's subviews, its constraints and the frames they solve to. SetUp makes the cell from the
// prototype, with its outlets connected, at 320 by 60. The two helpers look only at the content
// view, where the arrow and its constraints live while it is shown.
class QuestionCellTest : public plr_ui_test::ScreenTest {
protected:
    void SetUp() override {
        plr_ui_test::useApplicationImages();
        cell =
            std::dynamic_pointer_cast<PLRQuestionTableCell>(PLRMakeQuestionCell(PLRQuestionCellIdentifier));
        cell->setFrame(Panelry::Rect::make(0, 0, 320, 60));
    }
    void TearDown() override { PLRSetApplicationBundle(nullptr); }

    // Held as references, so that a removed constraint's address cannot come back for a new one.
    std::vector<Panelry::ConstraintRef> arrowConstraints() const {
        std::vector<Panelry::ConstraintRef> found;
        // The arrow can stand on either side of a constraint, so both items are compared; looking
        // at the first alone could miss a spacing to a label.
        for (const auto &c : cell->contentView()->constraints())
            if (c->firstItem() == cell->errorArrow().get() || c->secondItem() == cell->errorArrow().get())
                found.push_back(c);
        return found;
    }
    // Counts instead of searching, so that an arrow added twice would show up as 2.
    size_t arrowsShown() const {
        const auto &subviews = cell->contentView()->subviews();
        return static_cast<size_t>(std::count(subviews.begin(), subviews.end(), cell->errorArrow()));
    }

    std::shared_ptr<PLRQuestionTableCell> cell;
};

TEST_F(QuestionCellTest, ThePrototypeHasItsOutletsAndTintsTheFauxAccessory) {
    ASSERT_TRUE(cell->questionLabel());
    ASSERT_TRUE(cell->answerLabel());
    ASSERT_TRUE(cell->fauxAccessoryView());
    EXPECT_EQ(cell->reuseIdentifier(), "BugFormDetailCell");
    EXPECT_EQ(cell->fauxAccessoryView()->tintColor(), Panelry::Color::rgba(0.78039217, 0.78039217, 0.8, 1));
    EXPECT_FALSE(cell->showError());
    EXPECT_EQ(arrowsShown(), 0u);
    // The arrow and its image exist before any error is shown; showing it only puts the view into
    // the cell.
    ASSERT_TRUE(cell->errorArrow()->image());
    EXPECT_EQ(cell->errorArrow()->image()->name(), "missing-question");
    ASSERT_TRUE(cell->fauxAccessoryView()->image());
    EXPECT_EQ(cell->fauxAccessoryView()->image()->name(), "faux-accessory");
}

TEST_F(QuestionCellTest, OneArrowRemovedWithItsConstraintsAndAddedAgainFresh) {
    cell->setShowError(true);
    // The repeated call must change nothing: a second round of constraints would make 12 below
    // instead of 6.
    cell->setShowError(true);
    EXPECT_EQ(arrowsShown(), 1u);
    auto first = arrowConstraints();
    EXPECT_EQ(first.size(), 6u); // leading, width, spacing to each label, height, centre

    cell->setShowError(false);
    EXPECT_EQ(arrowsShown(), 0u);
    EXPECT_TRUE(arrowConstraints().empty());

    cell->setShowError(true);
    auto again = arrowConstraints();
    ASSERT_EQ(again.size(), first.size());
    // Compares identity, not content: the new constraints do the same work as the old ones but
    // must be different objects.
    for (const auto &c : again)
        EXPECT_EQ(std::find(first.begin(), first.end(), c), first.end()) << c->description();
}

TEST_F(QuestionCellTest, TheArrowSitsAtTheMarginWithTheLabelsAfterIt) {
    cell->setShowError(true);
    // The solver runs on the content view directly, so that view needs its own frame; the height
    // of 60 puts the arrow's centre at 30.
    cell->contentView()->setFrame(Panelry::Rect::make(0, 0, 320, 60));
    ASSERT_TRUE(Panelry::solveConstraints(*cell->contentView()));
    Panelry::Rect arrow = cell->errorArrow()->frame();
    double margin = cell->separatorInset().left;
    EXPECT_EQ(arrow.minX(), margin);
    EXPECT_EQ(arrow.width(), 18);
    EXPECT_EQ(arrow.height(), 18);
    EXPECT_EQ(arrow.midY(), 30);
    // The arrow starts at the margin and is 18 wide, and a gap of 8 follows, so both labels start
    // 26 past the margin.
    EXPECT_EQ(cell->questionLabel()->frame().minX(), margin + 18 + 8);
    EXPECT_EQ(cell->answerLabel()->frame().minX(), margin + 18 + 8);

    cell->setShowError(false);
    ASSERT_TRUE(Panelry::solveConstraints(*cell->contentView()));
    // With the arrow gone the question label must return to the margin, which shows that no
    // spacing to the arrow is left in force.
    EXPECT_EQ(cell->questionLabel()->frame().minX(), margin);
}

TEST_F(QuestionCellTest, NoArrowWithoutAQuestionLabel) {
    // Built by its constructor instead of from the prototype, the cell has no labels to attach the
    // arrow to. The flag is still kept, but the arrow stays out of the view tree.
    PLRQuestionTableCell bare(Panelry::TableViewCellStyle::Default, "BugFormDetailCell");
    bare.setShowError(true);
    EXPECT_TRUE(bare.showError());
    EXPECT_EQ(bare.errorArrow()->superview(), nullptr);
}

} // namespace
