// The terms screen (its title by idiom, the styled text, the fall-back to the application's own
// terms, agreeing with one or several devices, declining) and the history screen.
#include "fixture.h"

#include <Panelry/table_view_controller.h>

#include <foundation/date_format.h>

#include <cstdlib>

namespace screens_test {
namespace {

using TermsTest = ScreensTest;

// Looks for a navigation controller on top first. When something else is on top, such as the
// device question, it tries the controller that presented it. The result is null when neither is a
// navigation controller, or when the screen on top of it is not the terms screen.
std::shared_ptr<VKRTermsConditionsViewController> shownTerms(Panelry::Driver &driver) {
    auto *navigation = dynamic_cast<Panelry::NavigationController *>(driver.topViewController());
    if (!navigation)
        if (auto *top = driver.topViewController(); top && top->presentingViewController())
            navigation = dynamic_cast<Panelry::NavigationController *>(top->presentingViewController());
    if (!navigation)
        return nullptr;
    return std::dynamic_pointer_cast<VKRTermsConditionsViewController>(navigation->topViewController());
}

// Runs the same checks once per idiom. Only the phone puts a styled heading into the text itself,
// under the navigation title "Diagnostics"; the tablet has "Terms and Conditions" as its title and
// the bare body as its text.
TEST_F(TermsTest, TheTitleFollowsTheIdiomAndThePhoneShowsItStyledAboveTheTerms) {
    for (auto idiom : {Panelry::UserInterfaceIdiom::Phone, Panelry::UserInterfaceIdiom::Pad}) {
        const bool phone = idiom == Panelry::UserInterfaceIdiom::Phone;
        SCOPED_TRACE(phone ? "phone" : "tablet");
        // The idiom is set before the screen is made, so nothing is built under the idiom of the
        // previous round.
        Panelry::Application::shared().screen().setIdiom(idiom);
        makeScreen();
        screen_->goToTermsAndConditions();
        driver_.pump();
        EXPECT_EQ(screen_->currentMode(), VKRMode::TermsShown);
        auto terms = shownTerms(driver_);
        ASSERT_NE(terms, nullptr);
        EXPECT_EQ(terms->title(), phone ? "Diagnostics" : "Terms and Conditions");
        const auto &text = *terms->termsText();
        EXPECT_FALSE(text.isEditable());
        EXPECT_TRUE(text.isSelectable());
        EXPECT_FALSE(text.isInteractiveTextSelectionEnabled());
        EXPECT_EQ(text.dataDetectorTypes(), Panelry::kDataDetectorLink);
        const std::string body = "The server's terms for this device.";
        Panelry::ParagraphStyle indented{Panelry::TextAlignment::Natural, 20, 20, -20, 0};
        std::vector<Panelry::StyledRun> runs;
        if (phone) {
            // Each run is a start and a length. The heading has 20 characters and its newline is
            // the 21st, so the heading run is {0, 21} and the 35-character body run is {21, 35}.
            // Without a heading, on the tablet, the body run is {0, 35}.
            runs.push_back({{0, 21},
                            Panelry::Font::named("HelveticaNeue-Light", 27),
                            {Panelry::TextAlignment::Center, 0, 0, 0, 20}});
            runs.push_back({{21, body.size()}, Panelry::Font::systemFont(17), indented});
            EXPECT_EQ(text.text(), "Terms and Conditions\n" + body);
        } else {
            runs.push_back({{0, body.size()}, Panelry::Font::systemFont(17), indented});
            EXPECT_EQ(text.text(), body);
        }
        EXPECT_EQ(text.styledRuns(), runs);
        const auto *presented = navigation_->presentedViewController().get();
        ASSERT_NE(presented, nullptr);
        EXPECT_TRUE(presented->definesPresentationContext());
        // The requested style is a form sheet on both idioms; the dump checked next names the
        // sheet on the tablet alone.
        EXPECT_EQ(presented->modalPresentationStyle(), Panelry::ModalPresentationStyle::FormSheet);
        EXPECT_THAT(dump(), ::testing::HasSubstr(phone ? "presented defines context"
                                                       : "presented form sheet defines context"));
        EXPECT_THAT(dump(), ::testing::HasSubstr(R"(left [Disagree] right [Agree])"));
    }
}

// Checks the fall-back twice: first by asking termsTextFor directly for each unusable table, then
// through the screen itself.
TEST_F(TermsTest, TheApplicationsOwnTermsStandInForATableWithoutThem) {
    const std::string own =
        "Diagnostics collects information about this device's hardware and sends it to the "
        "diagnostics server. See https://support.corvane.invalid/diagnostics for details.";
    // Three ways to have no terms: a table built by stringsTable(false), a table whose terms entry
    // only repeats its own key, and no table at all. A value equal to its key must count as
    // missing, or the user would be asked to agree to the words TERMS_AND_CONDITIONS.
    for (const std::optional<std::string> &table :
         {std::optional<std::string>(testing_diagserver::screens::stringsTable(false)),
          std::optional<std::string>("\"TERMS_AND_CONDITIONS\" = \"TERMS_AND_CONDITIONS\";"),
          std::optional<std::string>()}) {
        writeDownloadedTable(table);
        EXPECT_EQ(VKRTermsConditionsViewController::termsTextFor(false), own);
    }
    writeDownloadedTable(std::nullopt);
    // The tablet is used because its text has no heading, so it can be compared with the whole of
    // the application's own terms.
    Panelry::Application::shared().screen().setIdiom(Panelry::UserInterfaceIdiom::Pad);
    makeScreen();
    screen_->goToTermsAndConditions();
    driver_.pump();
    auto terms = shownTerms(driver_);
    ASSERT_NE(terms, nullptr);
    EXPECT_EQ(terms->termsText()->text(), own);
    // The text holds one address in the middle of a sentence. The link must end at the space
    // before "for details", without taking in the words after it.
    ASSERT_EQ(terms->termsText()->detectedLinks().size(), 1u);
    EXPECT_EQ(terms->termsText()->detectedLinks()[0].url, "https://support.corvane.invalid/diagnostics");
}

// Goes through the ways out of Agree. With one device there is no question and the delegate is
// told at once; with several, the choice in the question decides between a single run, a multiple
// run and staying on the terms.
TEST_F(TermsTest, AgreeingAsksWhichDevicesOnlyWhenThereAreSeveral) {
    struct Case {
        const char *name;
        bool multiple;
        std::vector<std::string> taps; // after AGREE, in the device question
        std::vector<std::string> calls;
        // Also gives the expected mode: TermsAccepted when the terms have gone, TermsShown when
        // they are still up.
        bool dismissed;
    };
    const std::vector<Case> cases = {
        {"one device", false, {}, {"didAgree single"}, true},
        {"cancel keeps the terms", true, {"Cancel"}, {}, false},
        {"only this device", true, {"Only This Device"}, {"didAgree single"}, true},
        {"all devices", true, {"All Devices"}, {"didAgree multiple"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new delegate for each case starts with no recorded calls, so the comparison below sees
        // this case alone. It is set up before makeScreen().
        delegate_ = std::make_shared<RecordingDelegate>();
        delegate_->multipleDevices = c.multiple;
        makeScreen();
        screen_->goToTermsAndConditions();
        driver_.pump();
        ASSERT_TRUE(driver_.tap("Agree").ok());
        // Compares in both directions: the question must be there for several devices and must be
        // absent for one.
        EXPECT_EQ(dump().find("Which devices do you want to test?") != std::string::npos, c.multiple);
        for (const auto &tap : c.taps)
            ASSERT_TRUE(driver_.tapAlertAction(tap).ok());
        driver_.pump();
        // Cancel must leave this list empty, as the user has then agreed to nothing.
        EXPECT_EQ(delegate_->calls(), c.calls);
        EXPECT_EQ(navigation_->presentedViewController() == nullptr, c.dismissed);
        EXPECT_EQ(screen_->currentMode(), c.dismissed ? VKRMode::TermsAccepted : VKRMode::TermsShown);
    }
}

// On a tablet the question is a popover and needs an anchor, which must be the terms screen's
// right bar button, Agree.
TEST_F(TermsTest, OnATabletTheDeviceQuestionPointsAtAgree) {
    Panelry::Application::shared().screen().setIdiom(Panelry::UserInterfaceIdiom::Pad);
    delegate_->multipleDevices = true;
    makeScreen();
    screen_->goToTermsAndConditions();
    driver_.pump();
    auto terms = shownTerms(driver_);
    ASSERT_TRUE(driver_.tap("Agree").ok());
    auto *sheet = dynamic_cast<Panelry::AlertController *>(driver_.topViewController());
    ASSERT_NE(sheet, nullptr);
    // The popover holds its bar button weakly, so it is locked here to compare it with the item
    // the terms screen owns.
    EXPECT_EQ(sheet->popoverPresentationController().barButtonItem.lock(),
              terms->navigationItem().rightBarButtonItem());
}

// A second request while the terms are up must log exactly one refusal and leave the first terms
// usable. Disagree then leaves the application through the actions object, and the delegate hears
// nothing.
TEST_F(TermsTest, DisagreeingReturnsToThePreviousApplicationAndASecondTermsIsRefused) {
    screen_->goToTermsAndConditions();
    driver_.pump();
    screen_->goToTermsAndConditions();
    driver_.pump();
    EXPECT_EQ(Panelry::events::entriesOf("presentation refused").size(), 1u);
    ASSERT_TRUE(driver_.tap("Disagree").ok());
    EXPECT_THAT(actions_->calls(), ::testing::ElementsAre("exitApplicationAndReturnToPreviousApp"));
    EXPECT_THAT(delegate_->calls(), ::testing::IsEmpty());
}

// With an empty delegate hasMultipleDevices() is false, so Agree asks nothing. There is also
// nobody to take the agreement, so the terms stay presented and the mode does not move on.
TEST_F(TermsTest, WithoutADelegateThereIsOneDeviceAndAgreeingDoesNothing) {
    screen_->setDelegate({});
    EXPECT_FALSE(screen_->hasMultipleDevices());
    screen_->goToTermsAndConditions();
    driver_.pump();
    ASSERT_TRUE(driver_.tap("Agree").ok());
    EXPECT_EQ(screen_->currentMode(), VKRMode::TermsShown);
    EXPECT_NE(navigation_->presentedViewController(), nullptr);
}

using HistoryTest = ScreensTest;

// Follows the history from two suite starts to the table, then checks that an open table keeps its
// rows while the screen's own history grows.
TEST_F(HistoryTest, RowsShowSuitesInStartOrderWithTheirShortTimes) {
    // Past the terms, as in a session (a screen still in its first mode is cleared as it reappears).
    screen_->goToTermsAndConditions();
    driver_.pump();
    ASSERT_TRUE(driver_.tap("Agree").ok());
    for (const char *suite : {"SUITE_DISPLAY", "SUITE_AUDIO"})
        uiUpdate(updateData({{"action", Value("TestSuiteStarting")}, {"suiteName", Value(suite)}}), -1);
    ASSERT_TRUE(driver_.tap("History").ok());
    auto *navigation =
        dynamic_cast<Panelry::NavigationController *>(navigation_->presentedViewController().get());
    ASSERT_NE(navigation, nullptr);
    auto history = std::dynamic_pointer_cast<VKRHistoryViewController>(navigation->topViewController());
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(navigation->shownPresentationStyle(), Panelry::ModalPresentationStyle::FullScreen); // a phone
    auto table = history->tableView();
    ASSERT_EQ(table->numberOfRows(0), 2);
    auto first = table->cellForRow({0, 0});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->reuseIdentifier(), kVKRHistoryCellIdentifier);
    EXPECT_EQ(first->className(), "VKRHistoryViewCell");
    EXPECT_EQ(first->style(), Panelry::TableViewCellStyle::Value1);
    EXPECT_EQ(first->textLabel()->text(), "Display suite");
    // The expected text comes from the same formatter and the recorded time, so the check holds in
    // whatever locale and zone the tests run.
    EXPECT_EQ(first->detailTextLabel()->text(),
              VKRHistoryViewController::formattedTime(screen_->history()[0].time));
    EXPECT_EQ(table->rectForRow({0, 1}).height(), 44);
    EXPECT_FALSE(table->allowsSelection());
    EXPECT_FALSE(table->isOpaque());
    EXPECT_THAT(dump(), ::testing::HasSubstr(R"(navigation bar "History" left [Done])"));

    // Entries added while it is open appear the next time.
    uiUpdate(updateData({{"action", Value("TestSuiteStarting")}, {"suiteName", Value("SUITE_AUDIO")}}), -1);
    // The screen's history now has three entries, but the open table still has the two it was
    // opened with.
    EXPECT_EQ(table->numberOfRows(0), 2);
    ASSERT_TRUE(driver_.tap("Done").ok());
    EXPECT_EQ(navigation_->presentedViewController(), nullptr);
    ASSERT_TRUE(driver_.tap("History").ok());
    // Done dismissed the first navigation controller, so the new one is fetched here and the
    // earlier pointer is not used again.
    auto *again = dynamic_cast<Panelry::NavigationController *>(navigation_->presentedViewController().get());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(
        std::dynamic_pointer_cast<VKRHistoryViewController>(again->topViewController())->history().size(),
        3u);
}

// A history screen that was given no entries must still have a table that answers with zero rows.
TEST_F(HistoryTest, AnEmptyHistoryIsAnEmptyTable) {
    auto history = VKRHistoryViewController::make();
    EXPECT_EQ(history->tableView()->numberOfRows(0), 0);
}

// Formats one fixed moment under different settings. The language decides between the 12-hour and
// 24-hour forms, and the zone moves the hour.
TEST_F(HistoryTest, TimesFollowTheDeviceLocaleAndZone) {
    struct Case {
        const char *locale, *zone, *expected;
    };
    // 2026-03-02 15:04 UTC.
    const platform::Date at = platform::Date::fromUnixSeconds(1772463840);
    // Berlin is one hour ahead of UTC on that day, before summer time begins, so 15:04 becomes
    // 16:04. The two German cases differ in zone alone, the two UTC cases in locale alone.
    for (const Case &c : std::vector<Case>{{"en_US", "UTC", "3:04\u202fPM"},
                                           {"de_DE", "UTC", "15:04"},
                                           {"de_DE", "Europe/Berlin", "16:04"}}) {
        SCOPED_TRACE(c.locale);
        // Both variables change between calls in one process, so formattedTime must follow them at
        // each call; a formatter kept from the first case would still give the English form in the
        // second.
        setenv("DEVICE_LOCALE", c.locale, 1);
        setenv("TZ", c.zone, 1);
        std::string shown = VKRHistoryViewController::formattedTime(at);
        // ICU puts a narrow space before the day period in newer data; either form is the short style.
        if (std::string(c.locale) == "en_US" && shown == "3:04 PM")
            shown = "3:04\u202fPM";
        EXPECT_EQ(shown, c.expected);
    }
    // The environment is shared by the whole process, so the settings must not reach later tests.
    // The loop uses EXPECT and not ASSERT, so a mismatch still gets here.
    unsetenv("DEVICE_LOCALE");
    unsetenv("TZ");
}

} // namespace
} // namespace screens_test
