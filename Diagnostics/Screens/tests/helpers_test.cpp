// The label and colour helpers the test screens share, and the main screen's layout as data.
#include "fixture.h"

#include <VKRHexColor.h>

namespace screens_test {
namespace {

TEST(HexColorTest, ReadsThreeOrSixDigitsOverTwoHundredFiftySixElseBlack) {
    // The divisor is 256, so a full channel is about 0.996 and "#fff" does not equal a white made
    // of ones.
    const double ff = 255.0 / 256;
    struct Case {
        const char *hex;
        Panelry::Color color;
    };
    const Panelry::Color black = Panelry::Color::black();
    // Three digits are doubled: "a0b" reads as aa, 00, bb, which is 170/256, 0 and 187/256. One
    // leading # is dropped, so "##fff" still holds a character that is no digit. One bad digit
    // anywhere, as in "00zz00", turns the whole colour black rather than just its channel.
    for (const Case &c : std::vector<Case>{
             {"#fff", {ff, ff, ff, 1}},
             {"ffffff", {ff, ff, ff, 1}},
             {"#FFFFFF", {ff, ff, ff, 1}},
             {"a0b", {0xaa / 256.0, 0, 0xbb / 256.0, 1}},
             {"#102030", {0x10 / 256.0, 0x20 / 256.0, 0x30 / 256.0, 1}},
             {"#", black},
             {"", black},
             {"fffff", black},
             {"zz0000", black},
             {"00zz00", black},
             {"##fff", black},
             {"#ffff", black},
         }) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(colorWithHexValue(c.hex), c.color);
    }
}

TEST(VerticalAlignmentLabelTest, TextSitsAtTheBottomWhenItNeedsLessThanTheLabel) {
    struct Case {
        double labelHeight, textHeight;
        double drawY, textY;
    };
    // For 100 and 40 the spare 60 is split: 30 moves the drawing rectangle, 30 more centre the
    // text, and it ends at 60 + 40 = 100, the label's bottom. Text taller than the label moves
    // nothing and is centred, (30 - 40) / 2 = -5. Empty text in 36 lands on the bottom edge.
    for (const Case &c :
         std::vector<Case>{{100, 40, 30, 60}, {40, 40, 0, 0}, {30, 40, 0, -5}, {36, 0, 18, 36}}) {
        SCOPED_TRACE(c.labelHeight);
        const Panelry::Rect bounds = Panelry::Rect::make(0, 0, 280, c.labelHeight);
        const auto drawing = VKRVerticalAlignmentLabel::drawingRect(bounds, c.textHeight);
        // The height is kept while y moves, so in the first case the rectangle reaches from 30 to
        // 130, past the label's own end.
        EXPECT_EQ(drawing, Panelry::Rect::make(0, c.drawY, 280, c.labelHeight));
        EXPECT_EQ(VKRVerticalAlignmentLabel::textRect(bounds, c.textHeight),
                  Panelry::Rect::make(0, c.textY, 280, c.textHeight));
    }
}

TEST(VerticalAlignmentLabelTest, DrawsItsMeasuredTextAtTheBottom) {
    // There is no fixture class here, so the test makes its own environment, before the label that
    // needs it.
    testing_support::DeviceEnvironment env;
    VKRVerticalAlignmentLabel label(Panelry::Rect::make(0, 0, 280, 100));
    label.setFont(Panelry::Font::systemFont(27));
    label.setText("Ready");
    Panelry::GraphicsContext context;
    // The spare height is 100 - 33 = 67, added as two halves of 33.5. The expected width is the
    // measured 67.5 and not the label's 280, because drawRect replaces it.
    label.drawRect(context, label.bounds());
    // 27 pt: lines of ceil(1.2 x 27) = 33 points, so the text starts 67 points down.
    EXPECT_THAT(context.operations(), ::testing::Contains("text (0,67,67.5,33) 27 \"Ready\""));
}

using LayoutTest = ScreensTest;

TEST_F(LayoutTest, TheConstraintsCarryTheScreensMeasures) {
    using A = Panelry::LayoutAttribute;
    using R = Panelry::LayoutRelation;
    // Plain pointers are enough, as the rows compare identity and screen_ keeps the views alive
    // throughout.
    const Panelry::View *root = screen_->view().get();
    const Panelry::View *label = screen_->mainLabel().get();
    const Panelry::View *spinner = screen_->spinnerView().get();
    const Panelry::View *check = screen_->checkedImageView().get();
    const Panelry::View *bar = screen_->progressView().get();
    const Panelry::View *picture = screen_->imageView().get();
    struct Row {
        const Panelry::View *item;
        A attribute;
        R relation;
        const Panelry::View *other;
        A otherAttribute;
        double constant;
        float priority;
    };
    // Rows are matched by position, so a constraint added to the screen needs its row at the same
    // index. The label's bottom is fixed 21 below the centre, while its top, 18 above, has only
    // priority 250: with little text the label is 39 high, and taller text can push the top
    // upwards. A row without another item is a plain measure, such as the bar's width of 240.
    const std::vector<Row> expected = {
        {label, A::Leading, R::Equal, root, A::Leading, 20, 1000},
        {label, A::Trailing, R::Equal, root, A::Trailing, -20, 1000},
        {label, A::Bottom, R::Equal, root, A::CenterY, 21, 1000},
        {label, A::Top, R::Equal, root, A::CenterY, -18, 250},
        {label, A::Height, R::GreaterThanOrEqual, nullptr, A::NotAnAttribute, 36, 1000},
        {spinner, A::CenterX, R::Equal, root, A::CenterX, 0, 1000},
        {spinner, A::Top, R::Equal, root, A::CenterY, 35, 1000},
        {check, A::CenterX, R::Equal, root, A::CenterX, 0, 1000},
        {check, A::Bottom, R::Equal, root, A::CenterY, 55, 1000},
        {bar, A::CenterX, R::Equal, root, A::CenterX, 0, 1000},
        {bar, A::Width, R::Equal, nullptr, A::NotAnAttribute, 240, 1000},
        {bar, A::CenterY, R::Equal, root, A::CenterY, 44, 1000},
        {picture, A::Leading, R::Equal, root, A::Leading, 0, 1000},
        {picture, A::Bottom, R::Equal, root, A::Bottom, 0, 1000},
        {picture, A::CenterX, R::Equal, bar, A::CenterX, 0, 1000},
    };
    const auto &made = screen_->layoutConstraints();
    // An ASSERT, because the loop runs over made.size() and would read past the end of a shorter
    // expected list.
    ASSERT_EQ(made.size(), expected.size());
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(made[i]->description());
        EXPECT_EQ(made[i]->firstItem(), expected[i].item);
        EXPECT_EQ(made[i]->firstAttribute(), expected[i].attribute);
        EXPECT_EQ(made[i]->relation(), expected[i].relation);
        EXPECT_EQ(made[i]->secondItem(), expected[i].other);
        EXPECT_EQ(made[i]->secondAttribute(), expected[i].otherAttribute);
        EXPECT_EQ(made[i]->constant(), expected[i].constant);
        EXPECT_EQ(made[i]->priority(), expected[i].priority);
    }
    const auto &l = *screen_->mainLabel();
    EXPECT_EQ(l.font(), Panelry::Font::systemFont(27));
    EXPECT_EQ(l.numberOfLines(), 3);
    // With margins of 20 on both sides, 280 is what a view 320 wide leaves for the text.
    EXPECT_EQ(l.preferredMaxLayoutWidth(), 280);
    EXPECT_EQ(l.textAlignment(), Panelry::TextAlignment::Center);
    EXPECT_EQ(screen_->view()->backgroundColor(), Panelry::Color::whiteColor());
}

} // namespace
} // namespace screens_test
