// The main screen's states, its close confirmation and the network prompt, read back as a person
// sees them (the dump) and as the screen keeps them (mode, views, bar buttons, calls made).
#include "fixture.h"

#include <Tessivo/facts.h>

namespace screens_test {
namespace {

using StatesTest = ScreensTest;

TEST_F(StatesTest, EachStateHasItsModeButtonsAndViews) {
    struct Case {
        const char *name;
        // Takes the screen as an argument because makeScreen replaces it for each case.
        std::function<void(VKRMainViewController &)> enter;
        VKRMode mode;
        std::string left, right;
        std::string label; // empty: no label shown
        bool spinner, checkmark, unavailable;
        std::vector<std::string> calls;
    };
    // Failure expects no label, since its message goes to the content-unavailable view. Exit stays
    // in the Initial mode with nothing shown: its effect is the one recorded call.
    const std::vector<Case> cases = {
        {"waiting",
         [](auto &s) { s.goToWaiting(); },
         VKRMode::Initial,
         "Close",
         "History",
         "Waiting for tests…",
         true,
         false,
         false,
         {}},
        {"archived",
         [](auto &s) { s.goToArchived(); },
         VKRMode::AllComplete,
         "Done",
         "History",
         "All tests complete",
         false,
         true,
         false,
         {"allowBackgrounding no"}},
        {"closing",
         [](auto &s) { s.goToUnenroll(); },
         VKRMode::Closing,
         "",
         "",
         "Closing Diagnostics…",
         true,
         false,
         false,
         {}},
        {"failure",
         [](auto &s) { s.goToFailure("Enrolment failed"); },
         VKRMode::Failure,
         "Done",
         "History",
         "",
         false,
         false,
         true,
         {"allowBackgrounding no"}},
        {"exit",
         [](auto &s) { s.goToExit(); },
         VKRMode::Initial,
         "",
         "",
         "",
         false,
         false,
         false,
         {"exitApplication"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder starts with no calls, so the list compared below belongs to this case
        // alone. It is installed before the state is entered, which is when the calls come.
        actions_ = std::make_shared<RecordingActions>();
        Panelry::Application::shared().setDelegate(actions_);
        makeScreen();
        c.enter(*screen_);
        // The backgrounding permission and the exit happen on the caller's thread, before the main queue
        // runs.
        EXPECT_EQ(actions_->calls(), c.calls);
        // The mode, buttons and views are read only after the main queue has run the queued
        // change.
        driver_.pump();
        EXPECT_EQ(screen_->currentMode(), c.mode);
        EXPECT_EQ(leftItem(), c.left);
        EXPECT_EQ(rightItem(), c.right);
        EXPECT_EQ(labelShown(), !c.label.empty());
        // The text is compared only when the label is shown; what a hidden label holds is left
        // open.
        if (!c.label.empty()) {
            EXPECT_EQ(label(), c.label);
        }
        EXPECT_EQ(screen_->spinnerView()->isAnimating(), c.spinner);
        EXPECT_EQ(!screen_->checkedImageView()->isHidden(), c.checkmark);
        EXPECT_EQ(!screen_->contentUnavailableView()->isHidden(), c.unavailable);
    }
}

TEST_F(StatesTest, TheDumpShowsEachState) {
    // One screen goes through all three states without being remade, so each state also has to
    // replace what the one before it showed.
    screen_->goToWaiting();
    driver_.pump();
    EXPECT_THAT(dump(), ::testing::HasSubstr(R"(navigation bar "Diagnostics" left [Close] right [History])"));
    EXPECT_THAT(dump(), ::testing::HasSubstr(R"(VKRVerticalAlignmentLabel "Waiting for tests…")"));
    EXPECT_THAT(dump(), ::testing::HasSubstr("ActivityIndicatorView animating"));

    screen_->goToArchived();
    driver_.pump();
    EXPECT_THAT(dump(), ::testing::HasSubstr(R"(left [Done] right [History])"));
    EXPECT_THAT(dump(), ::testing::HasSubstr("ImageView image=Success"));

    screen_->goToFailure("The profile could not be sent.");
    driver_.pump();
    EXPECT_THAT(
        dump(),
        ::testing::HasSubstr(
            R"(ContentUnavailableView "Diagnostics Error" message="The profile could not be sent.")"));
    // Failures and the network prompt use the same content-unavailable view, but only the prompt
    // has a button, so a Button line here would mean that one was offered for a failure.
    EXPECT_THAT(dump(), ::testing::Not(::testing::HasSubstr("Button")));
}

TEST_F(StatesTest, CloseExitsInTheFinalModesAndAsksTheDelegateInTheOthers) {
    struct Case {
        const char *name;
        std::function<void(VKRMainViewController &)> enter;
        std::string choice;
        std::vector<std::string> delegateCalls, actionCalls;
    };
    // While tests are running, the confirmed close goes to the delegate and the application is not
    // told to exit. In the final modes it is the other way round. The "allowBackgrounding no"
    // entries come from entering those modes, not from closing.
    const std::vector<Case> cases = {
        {"running", [](auto &s) { s.goToWaiting(); }, "Close Diagnostics", {"didPressCloseButton"}, {}},
        {"archived",
         [](auto &s) { s.goToArchived(); },
         "Close Diagnostics",
         {},
         {"allowBackgrounding no", "exitApplication"}},
        {"failure",
         [](auto &s) { s.goToFailure("x"); },
         "Close Diagnostics",
         {},
         {"allowBackgrounding no", "exitApplication"}},
        {"cancel", [](auto &s) { s.goToWaiting(); }, "Cancel", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        actions_ = std::make_shared<RecordingActions>();
        // Replaced before makeScreen, which hands the delegate to the new screen; a later
        // assignment would leave the screen with the old one.
        delegate_ = std::make_shared<RecordingDelegate>();
        Panelry::Application::shared().setDelegate(actions_);
        makeScreen();
        c.enter(*screen_);
        driver_.pump();
        // Archived and failure show Done, which exits as well; the sheet is what Close opens.
        auto close = Panelry::BarButtonItem::withTitle("Close", Panelry::BarItemStyle::Plain, {});
        screen_->closeTapped(*close);
        // The sheet is looked for after pumping, so that its presentation has been carried out.
        driver_.pump();
        EXPECT_THAT(dump(), ::testing::HasSubstr(R"(action sheet "Closing ends this diagnostics session.")"));
        EXPECT_THAT(dump(), ::testing::HasSubstr(R"(action "Cancel" cancel)"));
        EXPECT_THAT(dump(), ::testing::HasSubstr(R"(action "Close Diagnostics" destructive)"));
        ASSERT_TRUE(driver_.tapAlertAction(c.choice).ok());
        // Read straight after the tap without another pump: the calls are made by the time
        // tapAlertAction returns.
        EXPECT_EQ(delegate_->calls(), c.delegateCalls);
        EXPECT_EQ(actions_->calls(), c.actionCalls);
    }
}

TEST_F(StatesTest, OnATabletTheCloseSheetPointsAtTheCloseButton) {
    // Set before the screen is made, so everything the screen asks about the device gives the
    // tablet's answer.
    Panelry::Application::shared().screen().setIdiom(Panelry::UserInterfaceIdiom::Pad);
    makeScreen();
    screen_->goToWaiting();
    driver_.pump();
    ASSERT_TRUE(driver_.tap("Close").ok());
    // The cast gives null when something other than an alert is on top, so it is checked before
    // use.
    auto *sheet = dynamic_cast<Panelry::AlertController *>(driver_.topViewController());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->shownPresentationStyle(), Panelry::ModalPresentationStyle::Popover);
    // The anchor is held weakly; locking it must give the very item now on the left of the bar,
    // not just one with the same title.
    EXPECT_EQ(sheet->popoverPresentationController().barButtonItem.lock(),
              screen_->navigationItem().leftBarButtonItem());
}

TEST_F(StatesTest, DoneExits) {
    screen_->goToArchived();
    driver_.pump();
    // Done leaves without the confirmation sheet: a single tap already records the exit.
    ASSERT_TRUE(driver_.tap("Done").ok());
    EXPECT_THAT(actions_->calls(), ::testing::ElementsAre("allowBackgrounding no", "exitApplication"));
}

TEST_F(StatesTest, TheNetworkPromptNamesWiFiOrWLANByTheDevice) {
    struct Case {
        const char *name;
        int64_t kind;
        std::optional<Value> wapi;
        std::string message, button;
    };
    // With kind 1 the wording follows the wapi fact, and a missing fact reads like false, giving
    // WLAN. With kind 0 the message names neither, even though wapi is true.
    const std::vector<Case> cases = {
        {"wapi true", 1, Value(true), "Connect to a Wi-Fi network to continue the diagnostics session.",
         "Open Wi-Fi Settings"},
        {"wapi false", 1, Value(false), "Connect to a WLAN network to continue the diagnostics session.",
         "Open WLAN Settings"},
        {"wapi missing", 1, std::nullopt, "Connect to a WLAN network to continue the diagnostics session.",
         "Open WLAN Settings"},
        {"any network", 0, Value(true), "Connect to a network to continue the diagnostics session.",
         "Open Settings"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fact outlives a case, so each one sets or removes it; "wapi missing" would otherwise
        // still see the false of the case before.
        if (c.wapi)
            ASSERT_TRUE(Tessivo::facts::set(Tessivo::facts::File::DeviceProperties, "wapi", *c.wapi).ok());
        else
            (void)Tessivo::facts::remove(Tessivo::facts::File::DeviceProperties, "wapi");
        makeScreen();
        screen_->goToWaiting();
        screen_->showNetworkDisconnect(c.kind);
        driver_.pump();
        EXPECT_EQ(screen_->presentedNetworkType(), c.kind);
        const auto &prompt = *screen_->contentUnavailableView();
        EXPECT_FALSE(prompt.isHidden());
        EXPECT_EQ(prompt.text(), "Network Unavailable");
        EXPECT_EQ(prompt.secondaryText(), c.message);
        EXPECT_EQ(prompt.buttonTitle(), c.button);
        EXPECT_EQ(prompt.backgroundColor(), Panelry::Color::whiteColor());
        // Shown over the waiting screen without clearing it.
        EXPECT_TRUE(screen_->spinnerView()->isAnimating());
        EXPECT_THAT(dump(), ::testing::HasSubstr("Button \"" + c.button + "\""));
    }
    // "Open Settings" is the button of the last row, whose prompt is still up here, so that row
    // has to stay last. Even this general prompt opens the Wi-Fi settings address, and exactly one
    // address is expected.
    ASSERT_TRUE(driver_.tap("Open Settings").ok());
    EXPECT_THAT(Panelry::Application::shared().openedURLs(), ::testing::ElementsAre(kVKRWiFiSettingsURL));
    screen_->hideNetworkDisconnect();
    driver_.pump();
    EXPECT_TRUE(screen_->contentUnavailableView()->isHidden());
}

TEST_F(StatesTest, AppearingInTheInitialModeClearsTheScreen) {
    // No state has been entered since SetUp, so the mode is still Initial. The label is made
    // visible by hand to give the reappearance something to clear.
    screen_->mainLabel()->setHidden(false);
    auto other = std::make_shared<Panelry::ViewController>();
    navigation_->pushViewController(other, false);
    // Pumped between push and pop, so the screen has really been covered before it comes back.
    driver_.pump();
    navigation_->popViewControllerAnimated(false);
    driver_.pump();
    EXPECT_TRUE(screen_->mainLabel()->isHidden());
}

} // namespace
} // namespace screens_test
