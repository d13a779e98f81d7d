// UI updates and the progress bar: what each action shows, the history it adds, the caller's pause,
// texts from the downloaded table, and server data of the wrong kinds.
#include "fixture.h"

#include <cmath>

namespace screens_test {
namespace {

using std::chrono::seconds;
using UIUpdateTest = ScreensTest;

// One row of the table below: data and progress go into uiUpdate, and the other fields are what
// must come out.
struct UpdateCase {
    const char *name;
    Value data;
    double progress;
    // The pause that uiUpdate must report for the caller.
    platform::Duration slept;
    bool spinner;
    // Without a value the bar must be hidden.
    std::optional<float> bar; // shown at this value
    bool checkmark;
    std::string label;
    size_t history;
};

// Action and progress together choose the view. A start shows the spinner at -1 and the bar at 30
// / 100 = 0.3 for 30. A completion shows the checkmark at -1, and otherwise a full bar whatever
// the number. It pauses two seconds at 50 or -1, but not at all at 0. Unknown, missing or wrongly
// typed actions show the label alone and do not pause.
TEST_F(UIUpdateTest, EachActionShowsItsViewsAndPausesTheCaller) {
    const Value starting = updateData({{"action", Value("TestSuiteStarting")},
                                       {"viewTitle", Value("VIEW_TITLE_RUNNING")},
                                       {"suiteName", Value("SUITE_DISPLAY")}});
    const Value complete =
        updateData({{"action", Value("TestSuiteComplete")}, {"viewTitle", Value("VIEW_TITLE_DONE")}});
    const std::vector<UpdateCase> cases = {
        {"start, spinner", starting, -1, seconds(1), true, std::nullopt, false, "Running diagnostics", 1},
        {"start at 30", starting, 30, seconds(1), false, 0.3f, false, "Running diagnostics", 1},
        {"complete at 50", complete, 50, seconds(2), false, 1.0f, false, "Suite finished", 0},
        {"complete at 0 still fills the bar", complete, 0, seconds(0), false, 1.0f, false, "Suite finished",
         0},
        {"complete, checkmark", complete, -1, seconds(2), false, std::nullopt, true, "Suite finished", 0},
        {"another action", updateData({{"action", Value("Other")}, {"viewTitle", Value("VIEW_TITLE_DONE")}}),
         10, seconds(0), false, std::nullopt, false, "Suite finished", 0},
        {"no action", updateData({{"viewTitle", Value("VIEW_TITLE_RUNNING")}}), 10, seconds(0), false,
         std::nullopt, false, "Running diagnostics", 0},
        {"title not in the table",
         updateData({{"action", Value("Other")}, {"viewTitle", Value("NOT_A_KEY")}}), 0, seconds(0), false,
         std::nullopt, false, "NOT_A_KEY", 0},
        {"wrong kinds",
         updateData({{"action", Value(5)}, {"viewTitle", Value(true)}, {"suiteName", Value(3)}}), 0,
         seconds(0), false, std::nullopt, false, "", 0},
        {"data not a dictionary", Value("TestSuiteStarting"), 0, seconds(0), false, std::nullopt, false, "",
         0},
        {"non-finite progress reads as 0", complete, NAN, seconds(0), false, 1.0f, false, "Suite finished",
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new screen for each case keeps history and views of the previous one out, so the
        // history count is this update's own.
        makeScreen();
        EXPECT_EQ(uiUpdate(c.data, c.progress), c.slept);
        EXPECT_EQ(screen_->spinnerView()->isAnimating(), c.spinner);
        EXPECT_EQ(!screen_->progressView()->isHidden(), c.bar.has_value());
        if (c.bar) {
            EXPECT_FLOAT_EQ(screen_->progressView()->progress(), *c.bar);
        }
        EXPECT_EQ(!screen_->checkedImageView()->isHidden(), c.checkmark);
        EXPECT_TRUE(labelShown());
        EXPECT_EQ(label(), c.label);
        ASSERT_EQ(screen_->history().size(), c.history);
        if (c.history) {
            EXPECT_EQ(screen_->history()[0].suiteName, "Display suite");
        }
        // The bar buttons must be the same for each case, including the malformed ones.
        EXPECT_EQ(leftItem(), "Close");
        EXPECT_EQ(rightItem(), "History");
    }
}

// With no table at all a text is empty, unlike a key missing from an existing table, which is
// shown as the key itself. The start is still recorded, with an empty name.
TEST_F(UIUpdateTest, WithoutTheDownloadedBundleItsTextsAreEmpty) {
    writeDownloadedTable(std::nullopt);
    uiUpdate(updateData({{"action", Value("TestSuiteStarting")},
                         {"viewTitle", Value("VIEW_TITLE_RUNNING")},
                         {"suiteName", Value("SUITE_AUDIO")}}),
             -1);
    EXPECT_EQ(label(), "");
    ASSERT_EQ(screen_->history().size(), 1u);
    EXPECT_EQ(screen_->history()[0].suiteName, "");
}

// The same key is shown before and after the table is rewritten; a table kept in memory from the
// first update would still give "Running diagnostics".
TEST_F(UIUpdateTest, TheTableIsReadAgainWhenTheSessionDownloadsANewOne) {
    uiUpdate(updateData({{"viewTitle", Value("VIEW_TITLE_RUNNING")}}), 0);
    EXPECT_EQ(label(), "Running diagnostics");
    writeDownloadedTable(std::string("\"VIEW_TITLE_RUNNING\" = \"Läuft\";\n"));
    uiUpdate(updateData({{"viewTitle", Value("VIEW_TITLE_RUNNING")}}), 0);
    EXPECT_EQ(label(), "Läuft");
}

// Negative and NaN values leave the bar at 0.3. 50 moves it to 0.5 with animation, 0 sets it back
// without animation, and 150 is held at 1.0.
TEST_F(UIUpdateTest, SetProgressMovesOnlyAVisibleBarByValidFractions) {
    struct Case {
        double progress;
        float bar;
        bool animated;
    };
    const std::vector<Case> cases = {
        {-5, 0.3f, false}, {NAN, 0.3f, false}, {50, 0.5f, true}, {0, 0.0f, false}, {150, 1.0f, true}};
    const Value starting = updateData({{"action", Value("TestSuiteStarting")}, {"viewTitle", Value("X")}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.progress);
        uiUpdate(starting, 30); // the bar at 0.3, animated
        // The update above leaves an animated change behind. This unanimated one resets the flag,
        // so that the cases which must change nothing read false below.
        screen_->progressView()->setProgress(0.3f, false);
        screen_->setProgress(c.progress);
        driver_.pump();
        EXPECT_FLOAT_EQ(screen_->progressView()->progress(), c.bar);
        EXPECT_EQ(screen_->progressView()->lastChangeAnimated(), c.animated);
    }
    // A hidden bar stays as it is.
    screen_->progressView()->setProgress(0.3f, false);
    // Waiting hides the bar, so the 80 that follows must not turn 0.3 into 0.8.
    screen_->goToWaiting();
    driver_.pump();
    screen_->setProgress(80);
    driver_.pump();
    EXPECT_FLOAT_EQ(screen_->progressView()->progress(), 0.3f);
}

// The repeated display suite must give a second entry instead of updating the first, and the
// completion of the audio suite must add none.
TEST_F(UIUpdateTest, TheHistoryKeepsOneEntryPerSuiteStartInOrder) {
    for (const char *suite : {"SUITE_DISPLAY", "SUITE_AUDIO", "SUITE_DISPLAY"})
        uiUpdate(updateData({{"action", Value("TestSuiteStarting")}, {"suiteName", Value(suite)}}), -1);
    uiUpdate(updateData({{"action", Value("TestSuiteComplete")}, {"suiteName", Value("SUITE_AUDIO")}}), -1);
    std::vector<std::string> names;
    for (const auto &entry : screen_->history())
        names.push_back(entry.suiteName);
    EXPECT_THAT(names, ::testing::ElementsAre("Display suite", "Audio suite", "Display suite"));
    // Each start is stamped when the main queue applied it; the pauses between starts move time on.
    EXPECT_LT(screen_->history()[0].time, screen_->history()[1].time);
}

} // namespace
} // namespace screens_test
