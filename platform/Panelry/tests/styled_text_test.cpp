// Styled text in text views, link detection, the content-unavailable view's button and the
// presentation context of form sheets, as the dump shows them.
#include "panelry_fixture.h"

#include <Panelry/containers.h>
#include <Panelry/styled_text.h>
#include <Panelry/text_input.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace Panelry;

namespace {

using StyledTextTest = panelry_test::PanelryTest;

// Follows the same runs from the StyledText through its attributed text and the view to the dump.
// "Título" and the newline make 7 units, although the accented letter takes more than one byte in
// UTF-8, so "Body" starts at 7 with length 4. Counting bytes would shift each later range.
TEST_F(StyledTextTest, RunsCoverTheTextInUTF16UnitsAndShowInTheDump) {
    StyledText styled;
    // The three middle numbers are the indents and the last is the spacing, as the dump shows:
    // "spacing=20" for this one and "indents=20/20/-20" for the body.
    ParagraphStyle title{TextAlignment::Center, 0, 0, 0, 20};
    ParagraphStyle body{TextAlignment::Natural, 20, 20, -20, 0};
    styled.append("Título\n", Font::named("HelveticaNeue-Light", 27), title);
    styled.append("", Font::systemFont(12)); // adds no run
    styled.append("Body", Font::systemFont(17), body);
    ASSERT_EQ(styled.runs().size(), 2u);
    EXPECT_EQ(styled.runs()[0].range, (platform::TextRange{0, 7}));
    EXPECT_EQ(styled.runs()[1].range, (platform::TextRange{7, 4}));
    EXPECT_EQ(styled.attributedText().runs()[1].attributes.pointSize, 17);

    auto vc = std::make_shared<ViewController>();
    auto text = std::make_shared<TextView>(Rect::make(0, 0, 300, 400));
    text->setEditable(false);
    text->setStyledText(styled);
    vc->view()->addSubview(text);
    show(vc);
    // A run prints as start+length, font, size and alignment. Indents and spacing appear only
    // where they are set, so the title shows no indents and the body no spacing.
    EXPECT_THAT(
        driver.dump(),
        ::testing::HasSubstr(
            R"(runs=[0+7 "HelveticaNeue-Light" 27 center spacing=20][7+4 system 17 natural indents=20/20/-20])"));
    // A plain set of the text drops the runs.
    text->setText("Plain");
    EXPECT_TRUE(text->styledRuns().empty());
    EXPECT_THAT(driver.dump(), ::testing::Not(::testing::HasSubstr("runs=")));
}

TEST_F(StyledTextTest, FromAttributedTextKeepsSizesAndBoldness) {
    platform::TextAttributes bold;
    bold.bold = true;
    bold.pointSize = 14;
    // The second character has empty attributes, with neither size nor weight given. It must come
    // out as the regular system font at 12.
    platform::AttributedText attributed("ab", {{{0, 1}, bold}, {{1, 1}, {}}});
    StyledText styled = StyledText::fromAttributedText(attributed);
    ASSERT_EQ(styled.runs().size(), 2u);
    EXPECT_EQ(styled.runs()[0].font, Font::boldSystemFont(14));
    EXPECT_EQ(styled.runs()[1].font, Font::systemFont(12));
}

TEST_F(StyledTextTest, LinksAreDetectedOnlyWhenAsked) {
    const std::string text = "See https://a.invalid/x, or www.b.invalid. Not http:// alone.";
    EXPECT_THAT(detectLinks(text), ::testing::ElementsAre(DetectedLink{{4, 19}, "https://a.invalid/x"},
                                                          DetectedLink{{28, 13}, "http://www.b.invalid"}));
    auto view = std::make_shared<TextView>();
    view->setText(text);
    EXPECT_TRUE(view->detectedLinks().empty());
    // Set after the text, so detection has to cover text the view already holds.
    view->setDataDetectorTypes(kDataDetectorLink);
    EXPECT_EQ(view->detectedLinks().size(), 2u);
    EXPECT_THAT(view->dumpFacts(), ::testing::Contains("links=2"));
}

TEST_F(StyledTextTest, AContentUnavailableButtonIsTappedByItsTitle) {
    auto vc = std::make_shared<ViewController>();
    auto unavailable = std::make_shared<ContentUnavailableView>(Rect::make(0, 0, 375, 667));
    unavailable->setConfiguration("Offline", "Join a network.", "");
    int taps = 0;
    unavailable->setButton("Open Settings", [&] { ++taps; });
    vc->view()->addSubview(unavailable);
    show(vc);
    EXPECT_THAT(driver.dump(),
                ::testing::HasSubstr("ContentUnavailableView \"Offline\" message=\"Join a network.\"\n"
                                     "      Button \"Open Settings\""));
    ASSERT_TRUE(driver.tap("Open Settings").ok());
    EXPECT_EQ(taps, 1);
    // An empty title with no handler takes the button away, so a tap by the old title must fail.
    unavailable->setButton("", nullptr);
    EXPECT_EQ(unavailable->buttonTitle(), "");
    EXPECT_FALSE(driver.tap("Open Settings").ok());
}

TEST_F(StyledTextTest, AFormSheetAndItsPresentationContextShowInTheDump) {
    // The same presentation runs under both idioms, and the idiom is set before the controllers
    // are made. The requested form sheet is named only on the pad; on the phone the dump says just
    // "presented". Both keep "defines context".
    for (auto idiom : {UserInterfaceIdiom::Pad, UserInterfaceIdiom::Phone}) {
        Application::shared().screen().setIdiom(idiom);
        auto root = std::make_shared<ViewController>();
        show(root);
        auto sheet = NavigationController::make(std::make_shared<ViewController>());
        sheet->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
        sheet->setDefinesPresentationContext(true);
        root->presentViewController(sheet, false);
        driver.pump();
        EXPECT_THAT(driver.dump(), ::testing::HasSubstr(idiom == UserInterfaceIdiom::Pad
                                                            ? "presented form sheet defines context\n"
                                                            : "presented defines context\n"));
        // Closes the sheet and pumps, so the next round starts with nothing presented.
        root->dismissViewControllerAnimated(false);
        driver.pump();
    }
}

TEST_F(StyledTextTest, AProgressViewRemembersWhetherItsLastChangeWasAnimated) {
    ProgressView bar;
    bar.setProgress(0.5f, true);
    EXPECT_TRUE(bar.lastChangeAnimated());
    // Leaving out the second argument counts as not animated, and it replaces the true from the
    // call before.
    bar.setProgress(0.2f);
    EXPECT_FALSE(bar.lastChangeAnimated());
}

} // namespace
