/*
 * Drives the custom sign-in dialog headless, with its own text fields and with buttons supplied by
 * a host, and judges it by field contents, control states and the delegate's list of events. A
 * test sets up the dialog and the request first, then calls showDialog(), which hands over
 * delegate and request and puts the widget into the host's view. Input then goes in through
 * type(), the return key or control events, and comes out as entries such as "signIn jane
 * secret!". The last test works on the process-wide dialog makers instead and clears them when it
 * is done.
 */
#include "ztm_ui_fixture.h"

#include <ZTMSignInDialogCustom.h>
#include <ZTMSignInDialogInstall.h>

#include <Panelry/bar_items.h>
#include <Panelry/controls.h>

namespace {

class CustomDialogTest : public ZTMUITest {
protected:
    void SetUp() override {
        ZTMUITest::SetUp();
        request = ZTMRequest::externalAuthenticationRequest();
        dialog = std::make_shared<ZTMSignInDialogCustom>();
    }
    void TearDown() override {
        // The dialog is destroyed before the base fixture that it was shown in is taken down.
        dialog.reset();
        ZTMUITest::TearDown();
    }
    // Configured and shown as the flow controller does it.
    void showDialog() {
        dialog->setDelegate(delegate);
        dialog->setRequest(request);
        dialog->showWithParentViewController(host, false);
        driver.pump();
    }
    Panelry::TextField &account() { return *dialog->widget()->accountField(); }
    Panelry::TextField &password() { return *dialog->widget()->passwordField(); }
    // Inserts at the cursor, so a second call adds to the text already there. The ASSERT macros
    // need a void function and leave just this helper; a failure here does not stop the calling
    // test.
    static void type(Panelry::TextField &field, const std::string &text) {
        ASSERT_TRUE(field.becomeFirstResponder());
        ASSERT_TRUE(field.insertText(text));
    }

    // Handed to the dialog in showDialog() and not before, so a test can still change it, as the
    // fixed user name test does.
    ZTMExternalAuthenticationRequestRef request;
    std::shared_ptr<ZTMSignInDialogCustom> dialog;
};

TEST_F(CustomDialogTest, ControlNoticesGoOutOncePerRealChange) {
    showDialog();
    // The first call on a fresh dialog counts as a change and moves the state to 1. Repeating it
    // sends nothing, so four calls give two pairs of notices, and disabling ends in state 2.
    dialog->disableControls(false);
    EXPECT_EQ(dialog->signInDialogState(), 1);
    dialog->disableControls(false);
    dialog->disableControls(true);
    dialog->disableControls(true);
    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"willEnable", "didEnable", "willDisable", "didDisable"}));
    EXPECT_EQ(dialog->signInDialogState(), 2);
}

TEST_F(CustomDialogTest, TypedUserNameReachesTheRequestTrimmedAndLowerCased) {
    showDialog();
    // Leading space and tab and the trailing no-break space and space are removed, and the name is
    // lower-cased. The password goes out as typed, with its capital S.
    type(account(), " \tJane.Doe@Example.COM\u00a0 ");
    type(password(), "Secret");
    dialog->onSignIn(static_cast<Panelry::View *>(nullptr));
    // back() on an empty vector is undefined, so the test stops here if no event arrived.
    ASSERT_FALSE(delegate->events.empty());
    EXPECT_EQ(delegate->events.back(), "signIn jane.doe@example.com Secret");
}

TEST_F(CustomDialogTest, ChangeOutsideTheEditHandlingIsPutBackWithTheCursor) {
    showDialog();
    type(account(), "jane");
    // Puts the cursor at 1, away from the end. After the text is put back the range is {4, 0}, the
    // end of "jane", and not this earlier position.
    account().setSelectedRange({1, 0});
    account().setText("mallory"); // posts the change notice without passing should-change
    EXPECT_EQ(account().text(), "jane");
    EXPECT_EQ(account().selectedRange(), (platform::TextRange{4, 0}));
}

TEST_F(CustomDialogTest, NullAcceptedTextAndEmptyFieldAreLeftAlone) {
    showDialog(); // the request carries no user name: the accepted account text is null
    ASSERT_EQ(dialog->widget()->editTracking().accountNameText, std::nullopt);
    // An empty field matches a null accepted text, so nothing is put back and the tracked value
    // stays null instead of turning into an empty string.
    account().setText("");
    EXPECT_EQ(account().text(), "");
    EXPECT_EQ(dialog->widget()->editTracking().accountNameText, std::nullopt);
}

TEST_F(CustomDialogTest, OneLevelUndoAndRedoOfTheAccountField) {
    showDialog();
    ASSERT_TRUE(account().becomeFirstResponder());
    for (const char *letter : {"a", "b", "c"})
        ASSERT_TRUE(account().insertText(letter));
    // The three insertions form one undo step: the text goes from "abc" straight to empty, not to
    // "ab", and redo brings back all three letters.
    account().undoManager().undo();
    EXPECT_EQ(account().text(), "");
    account().undoManager().redo();
    EXPECT_EQ(account().text(), "abc");
    account().undoManager().undo();
    EXPECT_EQ(account().text(), "");
}

TEST_F(CustomDialogTest, SignInControlsStayDisabledWhileTheAccountIsEmpty) {
    auto button = Panelry::Button::make(Panelry::ButtonType::System, "Go");
    auto item = Panelry::BarButtonItem::withTitle("Sign", Panelry::BarItemStyle::Done, {});
    // The host's controls are handed over before the dialog is shown; both kinds have to follow
    // the same enabling rule.
    dialog->setSignInButton(button);
    dialog->setSignInBarButton(item);
    showDialog();
    type(password(), "secret");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(item->isEnabled());
    // Enabling the dialog does not override the check for an empty account, so both sign-in
    // controls stay disabled.
    dialog->disableControls(false);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(item->isEnabled());
    // Typing the account name enables them without a further disableControls() call.
    type(account(), "jane");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(item->isEnabled());
}

TEST_F(CustomDialogTest, WithoutASignInControlOnlyTheReturnKeySignsIn) {
    showDialog();
    type(password(), "secret");
    password().pressReturn();
    // Other events are tolerated; the last one must not start with "signIn". rfind with position 0
    // tests the prefix, and the empty() check keeps back() from running on an empty list.
    EXPECT_TRUE(delegate->events.empty() || delegate->events.back().rfind("signIn", 0) != 0);
    type(account(), "jane");
    // The refused return key left "secret" in the field, so this one character makes it "secret!".
    type(password(), "!");
    password().pressReturn();
    ASSERT_FALSE(delegate->events.empty());
    EXPECT_EQ(delegate->events.back(), "signIn jane secret!");
}

TEST_F(CustomDialogTest, FixedUserNameIsShownInAFieldThatCannotBeEdited) {
    request->setUserName("  Jane.Doe ");
    request->setUserNameFieldEditable(false);
    showDialog();
    // The field shows the name as the request gave it. Trimming and lower-casing happen on the way
    // out, giving "jane.doe" in the event below.
    EXPECT_EQ(account().text(), "  Jane.Doe ");
    EXPECT_FALSE(account().isUserInteractionEnabled());
    EXPECT_TRUE(account().accessibilityTraits() & Panelry::kTraitNotEnabled);
    type(password(), "pw");
    password().pressReturn();
    ASSERT_FALSE(delegate->events.empty());
    EXPECT_EQ(delegate->events.back(), "signIn jane.doe pw");
}

TEST_F(CustomDialogTest, TouchDownDisablesEveryControlAndLiftingOutsideEnablesThem) {
    auto signIn = Panelry::Button::make(Panelry::ButtonType::System, "Go");
    auto cancel = Panelry::Button::make(Panelry::ButtonType::System, "Stop");
    dialog->setSignInButton(signIn);
    dialog->setCancelButton(cancel);
    showDialog();
    type(account(), "jane");
    type(password(), "pw");
    // Touching down already disables everything, the pressed button and the fields included,
    // before it is known whether the finger lifts inside.
    signIn->sendActionsForControlEvents(Panelry::kEventTouchDown);
    EXPECT_FALSE(signIn->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_FALSE(account().isEnabled());
    // Lifting outside gives up the tap and restores the controls, so cancel can be used
    // afterwards.
    signIn->sendActionsForControlEvents(Panelry::kEventTouchUpOutside);
    EXPECT_TRUE(signIn->isEnabled());
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_TRUE(password().isEnabled());
    cancel->sendActionsForControlEvents(Panelry::kEventTouchUpInside);
    EXPECT_EQ(delegate->events.back(), "cancel");
}

TEST_F(CustomDialogTest, HostControlsAreReleasedWhenTheDialogIsGone) {
    auto signIn = Panelry::Button::make(Panelry::ButtonType::System, "Go");
    auto cancel = Panelry::Button::make(Panelry::ButtonType::System, "Stop");
    auto signInItem = Panelry::BarButtonItem::withTitle("Sign", Panelry::BarItemStyle::Done, {});
    auto cancelItem = Panelry::BarButtonItem::withTitle("Back", Panelry::BarItemStyle::Plain, {});
    dialog->setSignInButton(signIn);
    dialog->setCancelButton(cancel);
    dialog->setSignInBarButton(signInItem);
    dialog->setCancelBarButton(cancelItem);
    showDialog();
    // Leaves the host's controls disabled, so that the checks after the dialog's end show which of
    // them are given back enabled.
    dialog->disableControls(true);
    dialog->hideWithParentViewController(host, false);
    EXPECT_EQ(host->view()->subviews().size(), 0u);
    // Destroys the dialog while the host still holds its controls. The reset in TearDown then
    // finds an empty pointer, which is harmless.
    dialog.reset();
    EXPECT_TRUE(signIn->isEnabled());
    EXPECT_TRUE(cancel->isEnabled());
    // The two buttons come back enabled, but the sign-in bar item stays disabled.
    EXPECT_FALSE(signInItem->isEnabled());
    // disableControls() and hiding may have added events; clearing them makes the final check
    // cover the taps below. Those taps must not reach the destroyed dialog.
    delegate->events.clear();
    signIn->sendActionsForControlEvents(Panelry::kEventTouchDown | Panelry::kEventTouchUpInside);
    cancel->sendActionsForControlEvents(Panelry::kEventTouchUpInside);
    EXPECT_FALSE(cancelItem->tap());
    EXPECT_TRUE(delegate->events.empty());
}

TEST_F(CustomDialogTest, WidgetGoesIntoTheHostViewAtTheHostPosition) {
    dialog->setWidgetPosition({0, 140});
    dialog->setWidgetAccountLabel("Account");
    dialog->setWidgetPasswordReturnKeyType(1);
    showDialog();
    ASSERT_EQ(host->view()->subviews().size(), 1u);
    EXPECT_EQ(host->view()->subviews()[0], dialog->widget()->table());
    EXPECT_EQ(dialog->widgetPosition(), (Panelry::Point{0, 140}));
    EXPECT_EQ(dialog->widgetAccountLabel(), "Account");
    // A custom dialog placed in the host's view does not count as a dialog on flight, even while
    // it is showing.
    EXPECT_FALSE(ZTMDialog::dialogOnFlight());
    auto plain = std::make_shared<ZTMSignInDialogCustom>();
    // A dialog that was never configured sits at the origin and uses the default label.
    EXPECT_EQ(plain->widgetPosition(), (Panelry::Point{}));
    EXPECT_EQ(plain->widgetAccountLabel(), "Corvane ID");
}

TEST_F(CustomDialogTest, InstalledMakerAppliesTheHostAnswersAndKeepsTheLabelForAnEmptyOne) {
    ZTMInstallSignInDialogMakers();
    auto button = Panelry::Button::make(Panelry::ButtonType::System, "Go");
    // Runs once with an empty label and once with a real one. The empty answer keeps "Corvane ID";
    // position, button and the input flag are applied in both passes.
    for (const std::string label : {"", "Account"}) {
        ZTMCustomDialogConfiguration configuration;
        configuration.widgetPosition = Panelry::Point{0, 140};
        configuration.widgetAccountLabel = label;
        configuration.signInControl.button = button;
        configuration.shouldAuthenticateOnUserInput = false;
        auto made = std::dynamic_pointer_cast<ZTMSignInDialogCustom>(
            ZTMSignInDialogMakers::makeCustom(configuration));
        ASSERT_TRUE(made);
        EXPECT_EQ(made->widgetAccountLabel(), label.empty() ? "Corvane ID" : label);
        EXPECT_EQ(made->widgetPosition(), (Panelry::Point{0, 140}));
        EXPECT_EQ(made->signInButton(), button);
        EXPECT_FALSE(made->shouldAuthenticateOnUserInput());
    }
    EXPECT_TRUE(ZTMSignInDialogMakers::makeStandard({}));
    EXPECT_TRUE(ZTMSignInDialogMakers::makeAlertStyle());
    // The makers are shared by the whole process, so they are emptied before other tests run.
    ZTMSignInDialogMakers::setCustomMaker({});
    ZTMSignInDialogMakers::setStandardMaker({});
    ZTMSignInDialogMakers::setAlertStyleMaker({});
}

} // namespace
