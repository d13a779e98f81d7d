// The vertical stack: tops and height from its views and spacing, the low-priority bottom, gaps
// closing when a view leaves, and replacing its views.
#include "summary/PLRVStackView.h"

#include <PlumoraUI/testing/PLRScreenTest.h>

#include <Panelry/driver.h>
#include <Panelry/layout.h>

#include <gtest/gtest.h>

namespace {

using Panelry::LayoutAttribute;
using Panelry::LayoutConstraint;
using Panelry::LayoutRelation;

// Every test gets a new stack, 320 wide and 0 high, fills it with blocks of known height and lays
// it out. Expected tops and heights are then plain sums of block heights and spacing, and the
// width of a block comes from the stack alone.
class StackViewTest : public plr_ui_test::ScreenTest {
protected:
    StackViewTest() : ScreenTest(testing_support::ClockMode::Virtual) {}
    void SetUp() override { stack = std::make_shared<PLRVStackView>(Panelry::Rect::make(0, 0, 320, 0)); }
    void TearDown() override { stack.reset(); }
    // Mask translation is switched off because the block's empty frame would otherwise turn into
    // constraints that clash with the height set here. Width and position are left open for the
    // stack to decide.
    static Panelry::ViewRef block(double height) {
        auto v = Panelry::View::make();
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        v->addConstraint(LayoutConstraint::make(v, LayoutAttribute::Height, LayoutRelation::Equal, nullptr,
                                                LayoutAttribute::NotAnAttribute, 1, height));
        return v;
    }
    std::shared_ptr<PLRVStackView> stack;
};

TEST_F(StackViewTest, ThreeViewsSitOneBelowTheOtherAndSizeTheStack) {
    auto a = block(40), b = block(25), c = block(70);
    // The views go in out of order on purpose: b, then a before it, then c at index 2, which is
    // the end. The null view that follows must leave the list as it is.
    stack->appendView(b);
    stack->prependView(a);
    stack->insertViewAtIndex(c, 2);
    stack->appendView(nullptr);
    stack->setViewSpacing(10);
    stack->layout();
    EXPECT_EQ(stack->managedViews(), (std::vector<Panelry::ViewRef>{a, b, c}));
    EXPECT_EQ(a->frame(), Panelry::Rect::make(0, 0, 320, 40));
    // The spacing was set after the views were added and still applies to them: b starts at 40 +
    // 10 = 50 and c at 50 + 25 + 10 = 85.
    EXPECT_EQ(b->frame(), Panelry::Rect::make(0, 50, 320, 25));
    EXPECT_EQ(c->frame(), Panelry::Rect::make(0, 85, 320, 70));
    EXPECT_EQ(stack->frame().height(), 40 + 25 + 70 + 20);
    EXPECT_EQ(a->contentCompressionResistancePriority(1), Panelry::kLayoutPriorityRequired);
}

TEST_F(StackViewTest, OneViewIsPinnedWithItsBottomAtLowPriority) {
    auto a = block(30);
    stack->addSubview(a); // the view's own addSubview stacks it
    stack->layout();
    ASSERT_EQ(stack->managedViews().size(), 1u);
    auto constraints = stack->constraintsForAllManagedViews();
    ASSERT_EQ(constraints.size(), 4u); // top, leading, trailing, bottom
    // This relies on the order of the list, with the stack's top first and its bottom last.
    const auto &bottom = constraints.back();
    EXPECT_EQ(bottom->firstItem(), a.get());
    EXPECT_EQ(bottom->firstAttribute(), LayoutAttribute::Bottom);
    EXPECT_EQ(bottom->secondItem(), stack.get());
    EXPECT_EQ(bottom->priority(), Panelry::kLayoutPriorityDefaultLow);
    EXPECT_EQ(constraints.front()->firstAttribute(), LayoutAttribute::Top);
    EXPECT_EQ(constraints.front()->secondItem(), stack.get());
    EXPECT_EQ(a->frame(), Panelry::Rect::make(0, 0, 320, 30));
    EXPECT_EQ(stack->frame().height(), 30);
}

TEST_F(StackViewTest, RemovingAViewClosesTheGap) {
    auto a = block(40), b = block(25), c = block(70);
    stack->setViews({a, b, c});
    stack->setViewSpacing(10);
    stack->layout();
    // The block is removed through its own method, not the stack's, so the stack has to notice by
    // itself. One gap goes with it: c moves up to 40 + 10 = 50 and the height becomes 50 + 70 =
    // 120.
    b->removeFromSuperview();
    EXPECT_EQ(stack->managedViews(), (std::vector<Panelry::ViewRef>{a, c}));
    stack->layout();
    EXPECT_EQ(c->frame().minY(), 50);
    EXPECT_EQ(stack->frame().height(), 120);
}

TEST_F(StackViewTest, SetViewsReplacesAndKeepsARepeatedViewOnce) {
    auto a = block(10), b = block(20), c = block(30);
    stack->setViews({a, b});
    auto stray = Panelry::View::make();
    // The qualified call goes past the stack's own addSubview, which would have stacked the view.
    stack->Panelry::View::addSubview(stray); // not stacked, but emptied with the rest
    stack->setViews({c, a, c});
    // A repeated view keeps its last place: {c, a, c} becomes {a, c}, not {c, a}.
    EXPECT_EQ(stack->managedViews(), (std::vector<Panelry::ViewRef>{a, c}));
    EXPECT_EQ(stack->subviews().size(), 2u);
    EXPECT_EQ(b->superview(), nullptr);
    EXPECT_EQ(stray->superview(), nullptr);
    stack->layout();
    EXPECT_EQ(c->frame().minY(), 10);
}

TEST_F(StackViewTest, AnEmptyStackHoldsNoConstraints) {
    // The stack is filled and laid out first so that there are constraints to lose. The spacing
    // change after the removal must not bring any back.
    stack->setViews({block(10)});
    stack->layout();
    EXPECT_FALSE(stack->constraints().empty());
    stack->removeAllViews();
    stack->setViewSpacing(4);
    stack->layout();
    EXPECT_TRUE(stack->constraints().empty());
    EXPECT_TRUE(stack->managedViews().empty());
}

} // namespace
