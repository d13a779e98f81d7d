// Constraint layout, the visual-format parser and text measurement.
#include "panelry_fixture.h"

#include <Panelry/controls.h>
#include <Panelry/event_log.h>
#include <Panelry/layout.h>

#include <foundation/error.h>

#include <gtest/gtest.h>

using namespace Panelry;
using panelry_test::PanelryTest;

namespace {

// Builds constraints by hand and from visual-format strings, solves them through layoutIfNeeded or
// solveConstraints, and compares the resulting frames. The helper here supplies rows that fix only
// their own height, leaving position and width to the test that stacks them. Tables of cases then
// check which constraints a format string yields, which strings raise, and how text size follows
// from font, width limit and line breaks.
ViewRef sized(double height) {
    auto v = View::make();
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    v->addConstraint(LayoutConstraint::make(v, LayoutAttribute::Height, LayoutRelation::Equal, nullptr,
                                            LayoutAttribute::NotAnAttribute, 1, height));
    return v;
}

} // namespace

TEST_F(PanelryTest, AVerticalStackPinsTopsBelowEachOther) {
    auto stack = View::make(Rect::make(0, 0, 320, 0));
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    // With the autoresizing translation off, the stack's width has to come from a constraint; the
    // rows then take their 320 from it through their side pins.
    stack->addConstraint(LayoutConstraint::make(stack, LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                                                LayoutAttribute::NotAnAttribute, 1, 320));
    const double spacing = 10;
    std::vector<ViewRef> views{sized(30), sized(50), sized(70)};
    for (size_t i = 0; i < views.size(); ++i) {
        // The row joins the stack before its constraints are added, because they tie it to the
        // stack and to the row above.
        stack->addSubview(views[i]);
        stack->addConstraints(constraintsWithVisualFormat("|[v]|", {}, {{"v", views[i]}}));
        // The first top meets the stack's top and each later one sits 10 below the previous
        // bottom, which gives tops of 0, 30 + 10 = 40 and 40 + 50 + 10 = 100.
        stack->addConstraint(
            i == 0 ? LayoutConstraint::make(views[i], LayoutAttribute::Top, LayoutRelation::Equal, stack,
                                            LayoutAttribute::Top)
                   : LayoutConstraint::make(views[i], LayoutAttribute::Top, LayoutRelation::Equal,
                                            views[i - 1], LayoutAttribute::Bottom, 1, spacing));
    }
    auto bottom = LayoutConstraint::make(stack, LayoutAttribute::Bottom, LayoutRelation::Equal, views.back(),
                                         LayoutAttribute::Bottom);
    // At low priority the stack's height follows the last row but would give way to a stronger
    // height. Nothing competes here, so it grows from 0 to 170.
    bottom->setPriority(kLayoutPriorityDefaultLow);
    stack->addConstraint(bottom);
    stack->layoutIfNeeded();
    EXPECT_EQ(views[0]->frame(), Rect::make(0, 0, 320, 30));
    EXPECT_EQ(views[1]->frame().minY(), 30 + 10);
    EXPECT_EQ(views[2]->frame().minY(), 30 + 50 + 20);
    EXPECT_EQ(stack->frame().height(), 30 + 50 + 70 + 20);
}

TEST_F(PanelryTest, PaddingAroundContentGrowsTheWrapper) {
    auto stack = View::make(Rect::make(0, 0, 375, 1000));
    auto wrapper = View::make();
    wrapper->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto content = View::make();
    content->setTranslatesAutoresizingMaskIntoConstraints(false);
    stack->addSubview(wrapper);
    wrapper->addSubview(content);
    std::map<std::string, double> metrics{{"hp", 20}, {"vp", 10}};
    // Names in parentheses are looked up in the metrics, so hp takes 20 off each side: 375 - 2 *
    // 20 leaves the content 335 wide.
    wrapper->addConstraints(
        constraintsWithVisualFormat("H:|-(hp)-[web]-(hp)-|", metrics, {{"web", content}}));
    wrapper->addConstraints(
        constraintsWithVisualFormat("V:|-(vp)-[web]-(vp)-|", metrics, {{"web", content}}));
    stack->addConstraints(constraintsWithVisualFormat("|[w]|", {}, {{"w", wrapper}}));
    // Only the top is pinned, so the stack's height of 1000 doesn't stretch the wrapper; the
    // height constraint below decides it.
    stack->addConstraints(constraintsWithVisualFormat("V:|[w]", {}, {{"w", wrapper}}));
    auto height = LayoutConstraint::make(wrapper, LayoutAttribute::Height, LayoutRelation::Equal, nullptr,
                                         LayoutAttribute::NotAnAttribute, 1, 600 + 2 * 10);
    wrapper->addConstraint(height);
    stack->layoutIfNeeded();
    EXPECT_EQ(wrapper->frame(), Rect::make(0, 0, 375, 620));
    EXPECT_EQ(content->frame(), Rect::make(20, 10, 335, 600));
    // A new constant on an installed constraint is enough for the next layout to solve again,
    // without removing and adding it: 820 - 2 * 10 = 800.
    height->setConstant(800 + 20);
    stack->layoutIfNeeded();
    EXPECT_EQ(content->frame().height(), 800);
}

TEST_F(PanelryTest, ConflictsAreLoggedAndLeaveFramesAsTheyWere) {
    auto holder = View::make(Rect::make(0, 0, 100, 100));
    auto v = View::make(Rect::make(1, 2, 3, 4));
    holder->addSubview(v);
    holder->addConstraint(LayoutConstraint::make(v, LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                                                 LayoutAttribute::NotAnAttribute, 1, 50));
    // The width can't be both 50 and the holder's 100, and neither constraint is given a lower
    // priority that would let it yield.
    holder->addConstraint(LayoutConstraint::make(v, LayoutAttribute::Width, LayoutRelation::Equal, holder,
                                                 LayoutAttribute::Width));
    EXPECT_FALSE(solveConstraints(*holder));
    // A failed solve writes no partial result, and the whole conflict makes one log entry rather
    // than one per constraint.
    EXPECT_EQ(v->frame(), Rect::make(1, 2, 3, 4));
    EXPECT_EQ(events::entriesOf("layout conflict").size(), 1u);
}

TEST_F(PanelryTest, VisualFormatsMakeTheirConstraints) {
    auto parent = View::make(Rect::make(0, 0, 300, 300));
    auto a = View::make(), b = View::make();
    parent->addSubview(a);
    parent->addSubview(b);
    std::map<std::string, ViewRef> views{{"a", a}, {"b", b}};
    std::map<std::string, double> metrics{{"m", 12}};
    // The last three fields describe only the final constraint made; for "|[a]|" the leading pin
    // is covered by the count alone.
    struct Case {
        const char *format;
        size_t count;
        LayoutAttribute lastAttribute;
        double lastConstant;
        LayoutRelation lastRelation;
    };
    // A bare "-" at an edge means the standard spacing, and a format without an axis prefix is
    // horizontal. A width given as a number ends up in the constant, while "==b" refers to the
    // other view and leaves the constant 0.
    const std::vector<Case> cases = {
        {"|[a]|", 2, LayoutAttribute::Trailing, 0, LayoutRelation::Equal},
        {"V:|-[a]", 1, LayoutAttribute::Top, kStandardSpacing, LayoutRelation::Equal},
        {"H:[a]-20-[b]", 1, LayoutAttribute::Leading, 20, LayoutRelation::Equal},
        {"[a]-(m)-[b]", 1, LayoutAttribute::Leading, 12, LayoutRelation::Equal},
        {"[a(44)]", 1, LayoutAttribute::Width, 44, LayoutRelation::Equal},
        {"[a(==b)]", 1, LayoutAttribute::Width, 0, LayoutRelation::Equal},
        {"V:[a(>=30)]", 1, LayoutAttribute::Height, 30, LayoutRelation::GreaterThanOrEqual},
        {"|-(>=8)-[a]", 1, LayoutAttribute::Leading, 8, LayoutRelation::GreaterThanOrEqual},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        auto made = constraintsWithVisualFormat(c.format, metrics, views);
        ASSERT_EQ(made.size(), c.count);
        EXPECT_EQ(made.back()->firstAttribute(), c.lastAttribute);
        EXPECT_EQ(made.back()->constant(), c.lastConstant);
        EXPECT_EQ(made.back()->relation(), c.lastRelation);
    }
    // Among the causes: X is no axis, a bracket stays open, z is not in the views, x is not in the
    // metrics, and text follows the closing edge.
    for (const char *bad : {"", "X:[a]", "[a", "[z]", "[a]-x-[b]", "[a]~[b]", "|[a]|junk", "[a(==)]"}) {
        SCOPED_TRACE(bad);
        try {
            (void)constraintsWithVisualFormat(bad, metrics, views);
            // Records the failure without leaving the loop, so one accepted format doesn't hide
            // the results of the rest.
            ADD_FAILURE() << "accepted";
        } catch (const platform::Exception &e) {
            EXPECT_EQ(e.kind(), platform::kInvalidArgumentException);
        }
    }
}

TEST_F(PanelryTest, TextMeasuresByUnitsAndLines) {
    struct Case {
        const char *text;
        Font font;
        double maxWidth;
        Size expected;
    };
    const std::vector<Case> cases = {
        {"abcd", Font::systemFont(10), 0, {20, 12}},
        {"abcd", Font::boldSystemFont(10), 0, {22, 12}},
        {"h\u00e9\U0001F600", Font::systemFont(20), 0, {40, 24}}, // the emoji counts two UTF-16 units
        {"abcdefgh", Font::systemFont(10), 20, {20, 24}},
        {"ab\ncd", Font::systemFont(17), 0, {17, 42}},
        {"", Font::systemFont(17), 0, {0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(measureText(c.text, c.font, c.maxWidth), c.expected);
    }
    EXPECT_EQ(preferredPointSize("body", "UICTContentSizeCategoryL"), 17);
    EXPECT_EQ(preferredPointSize("body", "UICTContentSizeCategoryXXXL"), 23);
    // An unknown category yields a usable size instead of raising.
    EXPECT_EQ(preferredPointSize("footnote", "unknown"), 13);
    // The preferred font reads the category from the shared screen, so it has to be set before the
    // font is asked for.
    Application::shared().screen().setContentSizeCategory("UICTContentSizeCategoryXL");
    EXPECT_EQ(Font::preferredFontForTextStyle("body").pointSize, 19);
}

TEST_F(PanelryTest, LayoutGuidesBoundAFullPageView) {
    auto vc = std::make_shared<ViewController>();
    show(vc);
    auto page = View::make();
    page->setTranslatesAutoresizingMaskIntoConstraints(false);
    vc->view()->addSubview(page);
    const ViewRef &view = vc->view();
    view->addConstraints(constraintsWithVisualFormat("|[p]|", {}, {{"p", page}}));
    // The page runs from the bottom of the top guide to the top of the bottom guide. It equals the
    // view's full bounds only because the guides take up no space without bars.
    view->addConstraint(LayoutConstraint::make(page, LayoutAttribute::Top, LayoutRelation::Equal,
                                               vc->topLayoutGuide(), LayoutAttribute::Bottom));
    view->addConstraint(LayoutConstraint::make(page, LayoutAttribute::Bottom, LayoutRelation::Equal,
                                               vc->bottomLayoutGuide(), LayoutAttribute::Top));
    vc->layoutViewIfNeeded();
    EXPECT_EQ(page->frame(), view->bounds());
}
