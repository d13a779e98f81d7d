/*
 * Drives the alert-style sign-in dialog in its two looks, Modern and Legacy. A request supplies
 * the prompt and the user name, the dialog builds an alert from them, and taps, typed text or the
 * return key end in events that the fixture's delegate records as strings. The request must be set
 * before the dialog is shown or asked for its title. Screen idiom and orientation are shared state
 * which the legacy layout depends on, so they are set before a dialog is shown, or changed while
 * it is up to test rotation.
 */
#include "ztm_ui_fixture.h"

#include <ZTMMurrowinSignInDialog.h>
#include <ZTMSignInWidget.h>

#include <Panelry/alert.h>

#include <foundation/text.h>

namespace {

const std::string kEmoji = "\xF0\x9F\x98\x80"; // two UTF-16 units

// Holds one request per test, shared by the dialogs that the test shows one after another, so
// settings made on it last until they are changed.
class AlertDialogTest : public ZTMUITest {
protected:
    void SetUp() override {
        ZTMUITest::SetUp();
        request = ZTMRequest::externalAuthenticationRequest();
        request->setUseAlertView(true);
    }
    // Made, configured and shown as the flow controller does it.
    template <typename Variant>
    std::shared_ptr<ZTMMurrowinSignInDialog> showDialog(std::optional<std::string> userName = std::nullopt) {
        // Written even when there is no name, so that the name of an earlier dialog in the same
        // test does not stay on the shared request.
        request->setUserName(userName);
        auto dialog = std::make_shared<Variant>();
        // An absent or empty name can be typed by the user; a given one is fixed.
        dialog->setIsUserNameEditable(!userName || userName->empty());
        dialog->setDelegate(delegate);
        dialog->setRequest(request);
        dialog->showWithParentViewController(host, false);
        // Lets queued interface work run before the caller looks at the alert.
        driver.pump();
        return dialog;
    }
    static std::vector<std::shared_ptr<Panelry::AlertView>> alerts() {
        return Panelry::AlertView::visibleAlertViews();
    }

    ZTMExternalAuthenticationRequestRef request;
};

TEST_F(AlertDialogTest, TitleIsThePromptCutTo70UnitsWithoutSplittingAPair) {
    struct Case {
        const char *name;
        std::optional<std::string> prompt;
        std::string title;
    };
    // The limit counts UTF-16 units. 69 letters and an emoji make 71; a cut at 70 would keep half
    // of the pair, so the whole emoji goes and 69 letters remain. After 68 letters the emoji ends
    // exactly at 70 and stays, and only "ee" is cut.
    const Case cases[] = {
        {"no prompt", std::nullopt, "Corvane ID password"},
        {"empty prompt", std::string(), "Corvane ID password"},
        {"70 characters", std::string(70, 'a'), std::string(70, 'a')},
        {"71 characters", std::string(71, 'b'), std::string(70, 'b') + "\u2026"},
        {"emoji across the boundary", std::string(69, 'c') + kEmoji, std::string(69, 'c') + "\u2026"},
        {"emoji before the boundary", std::string(68, 'd') + kEmoji + "ee",
         std::string(68, 'd') + kEmoji + "\u2026"},
    };
    // One dialog serves all cases, as the title is worked out from the request's current prompt on
    // each call.
    auto dialog = std::make_shared<ZTMMurrowinSignInDialog_Modern>();
    dialog->setRequest(request);
    for (const auto &c : cases) {
        request->setAlertViewPrompt(c.prompt);
        EXPECT_EQ(dialog->dialogTitle(), c.title) << c.name;
    }
}

TEST_F(AlertDialogTest, ModernAlertShowsAGivenNameAsMessageWithOnlyAPasswordField) {
    auto dialog = showDialog<ZTMMurrowinSignInDialog_Modern>("jane");
    ASSERT_EQ(alerts().size(), 1u);
    auto alert = alerts()[0];
    EXPECT_EQ(alert->title(), "Corvane ID password");
    EXPECT_EQ(alert->message(), "jane");
    EXPECT_EQ(alert->alertViewStyle(), Panelry::AlertViewStyle::SecureTextInput);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "Cancel");
    EXPECT_EQ(alert->buttonTitleAtIndex(1), "Sign In");
    EXPECT_EQ(dialog->accountNameFieldIfMade(), nullptr);
    // With a fixed name the password field has index 0. When both fields are shown, index 0 is the
    // account name and the password moves to 1.
    EXPECT_EQ(dialog->passwordFieldIfMade(), alert->textFieldAtIndex(0));
    EXPECT_EQ(dialog->userNameString(), "jane");
}

TEST_F(AlertDialogTest, ModernAlertWithoutANameShowsBothFields) {
    auto dialog = showDialog<ZTMMurrowinSignInDialog_Modern>();
    auto alert = alerts().at(0);
    EXPECT_EQ(alert->message(), "");
    EXPECT_EQ(alert->alertViewStyle(), Panelry::AlertViewStyle::LoginAndPasswordInput);
    EXPECT_EQ(alert->textFieldAtIndex(0)->text(), "");
    EXPECT_EQ(alert->textFieldAtIndex(0)->placeholder(), "Corvane ID");
    EXPECT_EQ(alert->textFieldAtIndex(1)->placeholder(), "Password");
    EXPECT_TRUE(alert->textFieldAtIndex(0)->isFirstResponder());
    for (int i : {0, 1})
        EXPECT_EQ(alert->textFieldAtIndex(i)->keyboardAppearance(), Panelry::KeyboardAppearance::Dark);
}

TEST_F(AlertDialogTest, SignInStaysDisabledWhileThePasswordIsEmptyAndTheLimitHolds) {
    auto dialog = showDialog<ZTMMurrowinSignInDialog_Modern>("jane");
    auto alert = alerts().at(0);
    // tapButton returns false here because the button is disabled.
    EXPECT_FALSE(alert->tapButton("Sign In"));
    auto password = alert->textFieldAtIndex(0);
    // 31 letters and the "q" fill the limit of 32 units exactly; the next letter is refused and
    // the text stays as it was.
    ASSERT_TRUE(password->insertText(std::string(31, 'p') + "q"));
    EXPECT_FALSE(password->insertText("r"));
    EXPECT_EQ(platform::utf16Length(password->text()), 32u);
    EXPECT_TRUE(alert->tapButton("Sign In"));
    EXPECT_EQ(delegate->events.back(), "signIn jane " + std::string(31, 'p') + "q");
}

TEST_F(AlertDialogTest, ReturnInThePasswordFieldSignsInAndClosesOnlyWithText) {
    for (bool legacy : {false, true}) {
        delegate->events.clear();
        auto dialog = legacy ? showDialog<ZTMMurrowinSignInDialog_Legacy>("jane")
                             : showDialog<ZTMMurrowinSignInDialog_Modern>("jane");
        auto password = dialog->passwordFieldIfMade();
        ASSERT_TRUE(password);
        // With no password the return key does nothing: the alert stays up and no event is sent.
        EXPECT_FALSE(dialog->textFieldShouldReturn(*password)) << legacy;
        EXPECT_EQ(alerts().size(), 1u) << legacy;
        ASSERT_TRUE(password->insertText("pw"));
        password->pressReturn();
        EXPECT_TRUE(alerts().empty()) << legacy;
        // Exactly one event: closing the alert after the return key must not report the sign-in a
        // second time.
        EXPECT_EQ(delegate->events, std::vector<std::string>{"signIn jane pw"}) << legacy;
        dialog->hideWithParentViewController(host, false);
    }
}

TEST_F(AlertDialogTest, CancelReportsTheDisabledNoticesFirst) {
    for (bool legacy : {false, true}) {
        // The delegate is shared by both rounds, and the comparison below is with the complete
        // list of events.
        delegate->events.clear();
        auto dialog = legacy ? showDialog<ZTMMurrowinSignInDialog_Legacy>()
                             : showDialog<ZTMMurrowinSignInDialog_Modern>();
        ASSERT_TRUE(alerts().at(0)->tapButton("Cancel"));
        EXPECT_EQ(delegate->events, (std::vector<std::string>{"willDisable", "didDisable", "cancel"}))
            << legacy;
        EXPECT_TRUE(alerts().empty());
    }
}

TEST_F(AlertDialogTest, AfterAnErrorTheAlertComesBackWithTheTypedName) {
    auto dialog = showDialog<ZTMMurrowinSignInDialog_Modern>();
    auto alert = alerts().at(0);
    ASSERT_TRUE(alert->textFieldAtIndex(0)->insertText(" Jane "));
    ASSERT_TRUE(alert->textFieldAtIndex(1)->insertText("wrong"));
    ASSERT_TRUE(alert->tapButton("Sign In"));
    // The delegate gets the name trimmed and in lower case, while the field's own text is kept as
    // typed for the next alert.
    EXPECT_EQ(delegate->events.back(), "signIn jane wrong");
    dialog->disableControls(true); // the flow sends the request, then shows its error alert
    EXPECT_TRUE(alerts().empty());
    dialog->disableControls(false); // the error alert is gone
    // Enabling the controls again is what brings the alert back.
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->textFieldAtIndex(0)->text(), " Jane ");
    dialog->hideWithParentViewController(host, false);
    // Hiding the dialog leaves this alert on screen, so it is dismissed by hand.
    alerts()[0]->dismissWithClickedButtonIndex(0, false);
    // After hiding, enabling the controls must no longer bring up an alert.
    dialog->disableControls(false);
    EXPECT_TRUE(alerts().empty());
}

TEST_F(AlertDialogTest, GoingToTheBackgroundCancelsOnlyWhenTheRequestAsksForIt) {
    for (bool cancel : {false, true}) {
        delegate->events.clear();
        request->setAutomaticallyCancelWhenSwitchingToBackground(cancel);
        auto dialog = showDialog<ZTMMurrowinSignInDialog_Modern>("jane");
        dialog->applicationDidEnterBackground();
        EXPECT_EQ(alerts().empty(), cancel);
        EXPECT_EQ(delegate->events, cancel ? std::vector<std::string>{"cancel"} : std::vector<std::string>{});
        // In the round without cancelling this closes the alert that is still up; in the other the
        // alert is already gone and the call must cope with that.
        dialog->signInDialogShouldClosed();
        EXPECT_TRUE(alerts().empty());
    }
}

TEST_F(AlertDialogTest, LegacyPhoneFieldsAndCentresByOrientation) {
    auto &screen = Panelry::Application::shared().screen();
    struct Case {
        Panelry::UserInterfaceIdiom idiom;
        int orientation;
        double accountY;
        double passwordY;
        double centreY;
    };
    // Orientation 1 is portrait, 3 and 4 are landscape. Only the phone moves its fields up by 10
    // in landscape; on the pad the turn changes just the centre. The password field starts 30
    // below the account field, which is the height of one field.
    const Case cases[] = {
        {Panelry::UserInterfaceIdiom::Phone, 1, 48, 78, 140},
        {Panelry::UserInterfaceIdiom::Phone, 3, 38, 68, 82},
        {Panelry::UserInterfaceIdiom::Pad, 1, 48, 78, 380},
        {Panelry::UserInterfaceIdiom::Pad, 4, 48, 78, 208},
    };
    for (const auto &c : cases) {
        screen.setIdiom(c.idiom);
        screen.setOrientation(c.orientation);
        auto dialog = showDialog<ZTMMurrowinSignInDialog_Legacy>();
        auto alert = alerts().at(0);
        EXPECT_EQ(dialog->accountNameFieldIfMade()->frame(), Panelry::Rect::make(12, c.accountY, 260, 30))
            << c.centreY;
        EXPECT_EQ(dialog->passwordFieldIfMade()->frame(), Panelry::Rect::make(12, c.passwordY, 260, 30))
            << c.centreY;
        EXPECT_EQ(dialog->accountNameFieldIfMade()->superview(), alert.get());
        EXPECT_EQ(alert->center().y, c.centreY);
        EXPECT_TRUE(dialog->accountNameFieldIfMade()->isFirstResponder());
        // Taken down before the screen is turned back, so that the turn does not meet a visible
        // alert.
        alert->dismissWithClickedButtonIndex(0, false);
        screen.setOrientation(1);
    }
}

TEST_F(AlertDialogTest, LegacyFixedNameIsADisplayAndFocusGoesToThePassword) {
    auto dialog = showDialog<ZTMMurrowinSignInDialog_Legacy>("jane");
    auto account = dialog->accountNameFieldIfMade();
    EXPECT_EQ(account->text(), "jane");
    // The name sits in a text field that takes no touches and has no border, so it reads as a
    // label; the trait tells assistive technology the same.
    EXPECT_FALSE(account->isUserInteractionEnabled());
    EXPECT_EQ(account->borderStyle(), 0);
    EXPECT_TRUE(account->accessibilityTraits() & Panelry::kTraitNotEnabled);
    // Only the account field is not opaque; both centre their content and use the dark keyboard.
    EXPECT_EQ(account->dumpFacts(),
              (std::vector<std::string>{"not-opaque", "valign=center", "keyboard=dark"}));
    EXPECT_EQ(
        dialog->passwordFieldIfMade()->dumpFacts(),
        (std::vector<std::string>{"placeholder=\"Password\"", "focused", "valign=center", "keyboard=dark"}));
    EXPECT_TRUE(dialog->passwordFieldIfMade()->isFirstResponder());
    // The line feeds hold room open in the alert for the fields placed over it: four in portrait,
    // three on a phone in landscape.
    EXPECT_EQ(alerts().at(0)->title(), "Corvane ID password\n\n\n\n");
}

TEST_F(AlertDialogTest, LegacySignInWithAnEmptyPasswordBringsBackAFreshAlertWithTheTexts) {
    auto dialog = showDialog<ZTMMurrowinSignInDialog_Legacy>();
    auto first = alerts().at(0);
    ASSERT_TRUE(dialog->accountNameFieldIfMade()->insertText("jane"));
    // Unlike the modern look, the button can be tapped with an empty password. The tap closes the
    // alert, and the dialog answers with a new one instead of an event.
    ASSERT_TRUE(first->tapButton("Sign In"));
    ASSERT_EQ(alerts().size(), 1u);
    // first still owns the old alert, so the new one cannot have the same address and the
    // comparison is reliable.
    EXPECT_NE(alerts()[0], first);
    EXPECT_EQ(dialog->accountNameFieldIfMade()->text(), "jane");
    EXPECT_EQ(dialog->editTracking().accountNameText, "jane");
    EXPECT_TRUE(delegate->events.empty());
}

TEST_F(AlertDialogTest, LegacyLandscapePhoneShortensAWidePrompt) {
    Panelry::Application::shared().screen().setOrientation(3);
    request->setAlertViewPrompt("Sign in to the feedback portal now"); // 34 characters, 238 points
    auto dialog = showDialog<ZTMMurrowinSignInDialog_Legacy>();
    auto alert = alerts().at(0);
    // At 7 points a character the 34 characters are too wide, and 19 of them are kept before the
    // ellipsis. Only the alert's title is shortened; the dialog keeps the full prompt.
    EXPECT_EQ(alert->title(), "Sign in to the feed\u2026\n\n\n");
    EXPECT_EQ(dialog->titleField(), "Sign in to the feedback portal now\n\n\n\n");
    auto shortPrompt = std::make_shared<ZTMMurrowinSignInDialog_Legacy>();
    request->setAlertViewPrompt("Sign in, please");
    shortPrompt->setRequest(request);
    // This dialog is never shown; signInDialog hands out its alert directly. 15 characters, about
    // 105 points, fit without a cut.
    EXPECT_EQ(shortPrompt->signInDialog()->title(), "Sign in, please\n\n\n");
}

TEST_F(AlertDialogTest, LegacyRotationResizesTheAlert) {
    struct Case {
        const char *prompt;
        int orientation;
        double height;
        double accountY; // a one-line-wider title in portrait moves the fields 10 more
    };
    // The landscape row expects the fields at 34 after a turn, whereas a phone alert first shown
    // in landscape has them at 38.
    const Case cases[] = {
        {"Sign in to the feedback portal now", 1, 218, 78},
        {"Sign in", 1, 181, 48},
        {"Sign in", 3, 158, 34},
    };
    for (const auto &c : cases) {
        request->setAlertViewPrompt(c.prompt);
        auto dialog = showDialog<ZTMMurrowinSignInDialog_Legacy>();
        auto alert = alerts().at(0);
        // The alert is first shown in orientation 1. For a target of 1 the screen goes to 3 and
        // back; for a target of 3 the first call changes nothing and the second is the real turn.
        int other = c.orientation == 1 ? 3 : 1;
        Panelry::Application::shared().screen().setOrientation(other);
        Panelry::Application::shared().screen().setOrientation(c.orientation);
        EXPECT_EQ(alert->bounds().height(), c.height) << c.prompt << " " << c.orientation;
        EXPECT_EQ(dialog->accountNameFieldIfMade()->frame().minY(), c.accountY) << c.prompt;
        EXPECT_EQ(dialog->passwordFieldIfMade()->frame().minY(), c.accountY + 30) << c.prompt;
        // showDialog returns the base type, and the previous orientation is read through the
        // legacy class. It must already hold the orientation just reached, ready for the next
        // turn.
        EXPECT_EQ(
            std::static_pointer_cast<ZTMMurrowinSignInDialog_Legacy>(dialog)->previousInterfaceOrientation(),
            c.orientation);
        alert->dismissWithClickedButtonIndex(0, false);
        Panelry::Application::shared().screen().setOrientation(1);
    }
}

TEST_F(AlertDialogTest, FocusIsKeptAcrossAnInvisibleSpell) {
    auto dialog = showDialog<ZTMMurrowinSignInDialog_Legacy>("jane");
    auto alert = std::static_pointer_cast<ZTMAlertView>(alerts().at(0));
    ASSERT_TRUE(dialog->passwordFieldIfMade()->isFirstResponder());
    // Making the alert invisible takes the focus away, but the dialog remembers where it was: 2
    // stands for the password field and 0 for nothing remembered.
    alert->setAlpha(0);
    EXPECT_EQ(dialog->currentFirstResponder(), 2);
    EXPECT_EQ(Panelry::firstResponder(), nullptr);
    alert->setAlpha(1);
    EXPECT_TRUE(dialog->passwordFieldIfMade()->isFirstResponder());
    // The note is cleared once the focus is restored, so it cannot be applied a second time.
    EXPECT_EQ(dialog->currentFirstResponder(), 0);
}

TEST_F(AlertDialogTest, DialogChoosesItsLookByTheSystem) {
    // dialog() looks at the system setting on each call. The cast gives null for the other look,
    // so a wrong choice fails the check.
    setModern(true);
    EXPECT_TRUE(std::dynamic_pointer_cast<ZTMMurrowinSignInDialog_Modern>(ZTMMurrowinSignInDialog::dialog()));
    setModern(false);
    EXPECT_TRUE(std::dynamic_pointer_cast<ZTMMurrowinSignInDialog_Legacy>(ZTMMurrowinSignInDialog::dialog()));
}

} // namespace
