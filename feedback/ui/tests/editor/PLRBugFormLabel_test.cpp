// The editor's small text views: the wrapping label keeping its wrap width, the footer label's
// inset text, and the storyboard text view's placeholder.
#include "editor/PLRBugFormLabel.h"
#include "editor/PLRBugFormTextLabel.h"
#include "editor/PLRPlaceholderTextView.h"

#include <PlumoraUI/testing/PLRScreenTest.h>

#include <Panelry/driver.h>

#include <gtest/gtest.h>

namespace {

// Lays out or draws three small text views directly, without putting them on a screen, and checks
// the geometry that results. Frames are set by hand and layoutSubviews() or drawTextInRect() is
// called by the test itself.
class BugFormLabelTest : public plr_ui_test::ScreenTest {};

// The narrower third frame matters: a label that kept its largest width would still hold 240 and
// wrap too late at 180.
TEST_F(BugFormLabelTest, TheWrapWidthFollowsTheWidth) {
    auto label = std::make_shared<PLRBugFormLabel>();
    label->layoutSubviews();
    EXPECT_EQ(label->preferredMaxLayoutWidth(), 0); // no width yet
    label->setFrame(Panelry::Rect::make(0, 0, 240, 40));
    label->layoutSubviews();
    EXPECT_EQ(label->preferredMaxLayoutWidth(), 240);
    label->setFrame(Panelry::Rect::make(0, 0, 180, 40));
    label->layoutSubviews();
    EXPECT_EQ(label->preferredMaxLayoutWidth(), 180);
}

TEST_F(BugFormLabelTest, TheFooterTextIsDrawnFifteenPointsIn) {
    PLRBugFormTextLabel inset;
    Panelry::Label plain;
    for (Panelry::Label *label : {static_cast<Panelry::Label *>(&inset), &plain}) {
        label->setFrame(Panelry::Rect::make(0, 0, 300, 40));
        label->setText("-1");
    }
    // A plain label drawn at x 15 with width 285 serves as the reference: the left edge moves in
    // by 15 and the right edge stays at 300. The last check rules out two empty recordings
    // comparing equal.
    Panelry::GraphicsContext insetContext, plainContext;
    inset.drawTextInRect(insetContext, Panelry::Rect::make(0, 0, 300, 40));
    plain.drawTextInRect(plainContext, Panelry::Rect::make(15, 0, 285, 40));
    EXPECT_EQ(insetContext.operations(), plainContext.operations());
    EXPECT_FALSE(insetContext.operations().empty());
}

TEST_F(BugFormLabelTest, ThePlaceholderShowsWhileTheTextIsEmpty) {
    auto view = PLRPlaceholderTextView::make(Panelry::Rect::make(0, 0, 300, 120));
    view->placeholderLabel()->setText("Describe it");
    view->layoutSubviews();
    EXPECT_FALSE(view->placeholderLabel()->isHidden());
    Panelry::Rect frame = view->placeholderLabel()->frame();
    Panelry::EdgeInsets inset = view->textContainerInset();
    EXPECT_EQ(frame.minY(), inset.top + 0.5);
    EXPECT_EQ(frame.minX(), inset.left + 5);
    // The label is 5 points in from each side of the text inset, hence the 10.
    EXPECT_EQ(frame.width(), 300 - inset.left - inset.right - 10);
    // The last subview is drawn on top, so the placeholder is not covered.
    EXPECT_EQ(view->subviews().back(), view->placeholderLabel());

    view->setText("typed");
    EXPECT_TRUE(view->placeholderLabel()->isHidden());
    ASSERT_TRUE(view->insertText("!"));
    EXPECT_TRUE(view->placeholderLabel()->isHidden());
    view->setText("");
    EXPECT_FALSE(view->placeholderLabel()->isHidden());
    EXPECT_TRUE(view->needsLayout());
}

} // namespace
