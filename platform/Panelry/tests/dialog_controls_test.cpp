// What sign-in dialogs need of the toolkit: per-target control actions, button backgrounds and
// stretchable images, recorded motion effects, the application frame, alert titles, ancestor-held
// constraints, underscore view names in formats, and the field, text and scroll settings the dialogs
// make (recorded and dumped).
#include "panelry_fixture.h"

#include <Panelry/alert.h>
#include <Panelry/controls.h>
#include <Panelry/layout.h>
#include <Panelry/table_view.h>
#include <Panelry/text_input.h>

#include <gtest/gtest.h>

using namespace Panelry;
using panelry_test::PanelryTest;

TEST_F(PanelryTest, TargetActionsAreRemovedPerTargetAndEvent) {
    auto button = Button::make(ButtonType::Custom, "Go");
    std::vector<std::string> calls;
    // Only the addresses of these two integers matter: they tell the targets apart, and their
    // values are not read.
    int mine = 0;
    int theirs = 0;
    // One registration covers two events. Removing it for one of them below must leave the other
    // working.
    button->addTarget(
        &mine, [&](Control &) { calls.push_back("mine up"); }, kEventTouchUpInside | kEventTouchDown);
    button->addTarget(
        &theirs, [&](Control &) { calls.push_back("theirs up"); }, kEventTouchUpInside);
    button->removeTarget(&mine, kEventTouchUpInside);
    button->sendActionsForControlEvents(kEventTouchUpInside);
    button->sendActionsForControlEvents(kEventTouchDown);
    // The first send reaches only the other target. The second reaches this one, whose action
    // records "mine up" for a touch down as well.
    EXPECT_EQ(calls, (std::vector<std::string>{"theirs up", "mine up"}));
    button->removeTarget(&mine, kEventTouchDown);
    calls.clear();
    // Both events go out in one call, yet the second target, registered for just one of them,
    // records a single entry.
    button->sendActionsForControlEvents(kEventTouchDown | kEventTouchUpInside);
    EXPECT_EQ(calls, std::vector<std::string>{"theirs up"});
}

TEST_F(PanelryTest, ButtonBackgroundsAndStretchableImagesKeepTheirCaps) {
    auto image = Image::blank({12, 30});
    auto stretched = image->stretchableImage(6, 0);
    EXPECT_EQ(stretched->size(), image->size());
    EXPECT_EQ(stretched->leftCapWidth(), 6);
    // Stretching gives a separate image; the original keeps a cap of 0.
    EXPECT_EQ(image->leftCapWidth(), 0);
    auto button = Button::make(ButtonType::Custom, "Go");
    button->setBackgroundImage(stretched);
    // No background was set for the disabled state, so the one set without naming a state answers
    // for it.
    EXPECT_EQ(button->backgroundImageForState(kStateDisabled), stretched);
}

TEST_F(PanelryTest, MotionEffectsFrameAndAlertTitleAreRecorded) {
    auto view = View::make();
    view->addMotionEffect({{"center.x", 0, -20, 20}, {"center.y", 1, 30, -30}});
    ASSERT_EQ(view->motionEffects().size(), 1u);
    // The second entry runs from 30 down to -30. The values are kept as given, not sorted into a
    // minimum and a maximum.
    EXPECT_EQ(view->motionEffects()[0][1].maximumRelativeValue, -30);

    auto &screen = Application::shared().screen();
    // Until it is set, the application frame is the whole screen.
    EXPECT_EQ(screen.applicationFrame(), screen.bounds());
    screen.setApplicationFrame(Rect::make(0, 20, 375, 647));
    EXPECT_EQ(screen.applicationFrame(), Rect::make(0, 20, 375, 647));

    AlertView alert("Title", "", {}, "Cancel", {});
    alert.setTitle("Other\n\n");
    // Trailing line breaks belong to the title and must not be trimmed.
    EXPECT_EQ(alert.title(), "Other\n\n");
    TableView table;
    table.setSeparatorInset({0, 8, 0, 0});
    EXPECT_EQ(table.separatorInset().left, 8);
}

TEST_F(PanelryTest, AnAncestorLaysOutTheButtonsOfItsContainer) {
    auto page = View::make(Rect::make(0, 0, 320, 480));
    auto container = View::make(Rect::make(74, 191, 171, 30));
    auto cancel = View::make(Rect::make(0, 0, 10, 30));
    auto login = View::make(Rect::make(0, 0, 10, 30));
    for (auto &b : {cancel, login}) {
        // Otherwise the starting frames, 10 wide, would turn into constraints and compete with the
        // widths in the format.
        b->setTranslatesAutoresizingMaskIntoConstraints(false);
        container->addSubview(b);
    }
    page->addSubview(container);
    // The page holds the constraints, but the bar in the format stands for the views' own
    // superview, the container. So the first button starts at 0 in the container and not at the
    // page's edge.
    page->addConstraints(constraintsWithVisualFormat("H:|[_cancel(==78)]-[_login(==_cancel)]", {},
                                                     {{"_cancel", cancel}, {"_login", login}}));
    page->layoutIfNeeded();
    EXPECT_EQ(cancel->frame(), Rect::make(0, 0, 78, 30));
    // 78 for the first button plus the standard gap of 8 gives 86; the width follows the first
    // button's. Nothing constrains the height, which stays 30.
    EXPECT_EQ(login->frame(), Rect::make(86, 0, 78, 30));
}

TEST_F(PanelryTest, DialogFieldSettingsAreRecordedAndDumped) {
    auto field = std::make_shared<TextField>();
    auto text = std::make_shared<TextView>();
    auto table = std::make_shared<TableView>(Rect{0, 0, 320, 112}, 1);
    // Facts name only what differs from the defaults, so untouched views have none.
    for (const ViewRef &v : std::vector<ViewRef>{field, text, table})
        EXPECT_TRUE(v->dumpFacts().empty()) << v->className();

    field->setContentVerticalAlignment(ContentVerticalAlignment::Center);
    field->setKeyboardAppearance(KeyboardAppearance::Dark);
    field->setEnablesReturnKeyAutomatically(true);
    field->setOpaque(false);
    // The facts come in a fixed order, not in that of the calls: opacity was set last and is
    // listed first.
    EXPECT_EQ(field->dumpFacts(),
              (std::vector<std::string>{"not-opaque", "valign=center", "keyboard=dark", "return-key-auto"}));
    text->setFont(Font::named("Arial", 14));
    EXPECT_EQ(text->dumpFacts(), std::vector<std::string>{"font=\"Arial\" 14"});
    table->setShowsHorizontalScrollIndicator(false);
    table->setShowsVerticalScrollIndicator(false);
    EXPECT_EQ(table->dumpFacts(),
              (std::vector<std::string>{"no-horizontal-indicator", "no-vertical-indicator"}));

    // With the automatic return key the key does nothing until there is text.
    int returns = 0;
    field->addTarget([&](Control &) { ++returns; }, kEventEditingDidEndOnExit);
    field->pressReturn();
    EXPECT_EQ(returns, 0);
    field->setText("x");
    field->pressReturn();
    EXPECT_EQ(returns, 1);
    // With the setting off, the key works on an empty field too, so the count goes from 1 to 2.
    field->setEnablesReturnKeyAutomatically(false);
    field->setText("");
    field->pressReturn();
    EXPECT_EQ(returns, 2);
}
