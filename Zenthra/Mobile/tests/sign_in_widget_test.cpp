/*
 * Drives the sign-in widget as a user would, through its text fields, and reads the outcome from
 * the fields, the focus and a recording delegate. The fixture builds a legacy widget for each test
 * and attaches the delegate, whose answer and count the tests set and read. Edits go in through
 * replace or insertText, so they pass the widget's own checks, while setText only prepares a
 * starting text. Focus is state shared by all fields on the screen, so tests that move it say
 * where it must end. The modern look and the choice between the two looks are tested on widgets
 * made inside the tests.
 */
#include "ztm_ui_fixture.h"

#include <ZTMSignInWidget.h>

#include <Panelry/text_input.h>

namespace {

// Answers the widget's question about the return key with allowReturn and counts finished sign-ins
// in signIns. Tests change both between cases, so neither may be assumed to hold its initial
// value.
class WidgetDelegate : public ZTMSignInWidgetDelegate {
public:
    bool shouldAuthenticateOnUserInput() override { return allowReturn; }
    void onSignIn(ZTMSignInWidget &) override { ++signIns; }
    void onDorvask(ZTMSignInWidget &) override {}
    bool allowReturn = true;
    int signIns = 0;
};

class SignInWidgetTest : public ZTMUITest {
protected:
    void SetUp() override {
        ZTMUITest::SetUp();
        widget = ZTMSignInWidget::make<ZTMSignInWidget_Legacy>();
        // The fixture keeps its own reference, so the delegate lives through the test however the
        // widget holds it.
        widgetDelegate = std::make_shared<WidgetDelegate>();
        widget->setDelegate(widgetDelegate);
    }
    void TearDown() override {
        // The widget goes before the base fixture is taken down, the reverse of the order in
        // SetUp.
        widget.reset();
        ZTMUITest::TearDown();
    }
    std::shared_ptr<ZTMSignInWidget> widget;
    std::shared_ptr<WidgetDelegate> widgetDelegate;
};

TEST_F(SignInWidgetTest, PasswordIsLimitedTo32UTF16UnitsWithoutSplittingAnEdit) {
    struct Case {
        const char *name;
        size_t existing;
        platform::TextRange range; // location kNotFound: at the end
        std::string replacement;
        bool accepted;
    };
    // It takes four UTF-8 bytes, which tells the units apart: 30 + 2 = 32 fits, though 30 + 4
    // bytes would not, and 31 + 2 = 33 is too long, though 31 + 1 characters would fit.
    const std::string emoji = "\xF0\x9F\x98\x80"; // two UTF-16 units
    // The length that counts is the existing text minus the selection plus the replacement. With
    // 32 units and a selection of five, five new ones give 32 and pass, six give 33 and are
    // refused.
    const Case cases[] = {
        {"32nd character", 31, {}, "a", true},
        {"33rd character", 32, {}, "a", false},
        {"paste to 40", 30, {}, "bbbbbbbbbb", false},
        {"replaced selection counted out", 32, {0, 5}, "ccccc", true},
        {"replaced selection still too long", 32, {0, 5}, "cccccc", false},
        {"emoji to 32", 30, {}, emoji, true},
        {"emoji to 33", 31, {}, emoji, false},
    };
    for (const auto &c : cases) {
        auto &field = widget->passwordField();
        field->setText(std::string(c.existing, 'p'));
        // A case without a range inserts at the end. The filler is plain ASCII, so its size is
        // also its length in UTF-16 units.
        platform::TextRange range = c.range.found() ? c.range : platform::TextRange{c.existing, 0};
        std::string before = field->text();
        EXPECT_EQ(field->replace(range, c.replacement), c.accepted) << c.name;
        // A refused edit must change nothing: pasting ten characters after 30 may not put in the
        // first two and drop the rest.
        if (!c.accepted)
            EXPECT_EQ(field->text(), before) << c.name;
        else
            EXPECT_LE(platform::utf16Length(field->text()), ZTMSignInWidget::kMaxPasswordLength) << c.name;
    }
    auto &account = widget->accountField();
    // The limit belongs to the password alone, so a hundred characters must go into the account
    // field.
    EXPECT_TRUE(account->replace({0, 0}, std::string(100, 'a')));
    EXPECT_EQ(account->text().size(), 100u);
}

TEST_F(SignInWidgetTest, ReturnKeyMovesFocusAndSignsInOnlyWithBothTexts) {
    struct Case {
        const char *name;
        bool allowReturn;
        std::string account;
        bool inPassword;
        int signIns;
        const char *focusAfter; // "account", "password" or "none"
    };
    // Return in the account field moves on whatever the delegate says. In the password field an
    // empty account keeps the focus there, while a filled one gives it up, and the delegate's
    // answer decides only whether a sign-in is counted.
    const Case cases[] = {
        {"account return moves on", true, "", false, 0, "password"},
        {"account return moves on even when not allowed", false, "jane", false, 0, "password"},
        {"password return, empty account", true, "", true, 0, "password"},
        {"password return signs in", true, "jane", true, 1, "none"},
        {"password return not allowed", false, "jane", true, 0, "none"},
    };
    for (const auto &c : cases) {
        // All cases share one widget, so the answer, the count and both texts are set afresh each
        // time.
        widgetDelegate->allowReturn = c.allowReturn;
        widgetDelegate->signIns = 0;
        widget->accountField()->setText(c.account);
        widget->passwordField()->setText("secret");
        auto &field = c.inPassword ? widget->passwordField() : widget->accountField();
        ASSERT_TRUE(field->becomeFirstResponder()) << c.name;
        field->pressReturn();
        EXPECT_EQ(widgetDelegate->signIns, c.signIns) << c.name;
        std::string focus = widget->accountField()->isFirstResponder()    ? "account"
                            : widget->passwordField()->isFirstResponder() ? "password"
                                                                          : "none";
        EXPECT_EQ(focus, c.focusAfter) << c.name;
        // Some cases end with the password field focused; giving that up lets the next one start
        // without focus.
        widget->passwordField()->resignFirstResponder();
    }
}

TEST_F(SignInWidgetTest, EnablingFocusesTheFirstEmptyFieldAndDisablingLeavesNoFocus) {
    // Both fields are still empty here, so the account, being first, gets the focus.
    widget->disableControls(false);
    EXPECT_TRUE(widget->accountField()->isFirstResponder());
    widget->disableControls(true);
    // Asking for the global first responder also rules out focus on some other view, which asking
    // the two fields would not.
    EXPECT_EQ(Panelry::firstResponder(), nullptr);
    EXPECT_FALSE(widget->accountField()->isEnabled());
    EXPECT_FALSE(widget->passwordField()->isEnabled());
    widget->accountField()->setText("jane");
    // With "jane" in the account, the password is now the first empty field.
    widget->disableControls(false);
    EXPECT_TRUE(widget->passwordField()->isFirstResponder());
    EXPECT_TRUE(widget->accountField()->isEnabled());
}

TEST_F(SignInWidgetTest, LegacyLayoutFramesTagsAndReuseIdentifiers) {
    EXPECT_EQ(widget->table()->frame(), Panelry::Rect::make(0, 0, 320, 112));
    EXPECT_EQ(widget->table()->style(), 1);
    EXPECT_EQ(widget->accountEditCell()->reuseIdentifier(), "ZTMAccountCell");
    EXPECT_EQ(widget->passwordEditCell()->reuseIdentifier(), "ZTMPasswordCell");
    // The field begins where the label ends, 8 + 120 = 128, and ends at 128 + 168 = 296 in a table
    // 320 wide.
    EXPECT_EQ(widget->accountField()->frame(), Panelry::Rect::make(128, 6, 168, 31));
    EXPECT_EQ(widget->passwordField()->frame(), Panelry::Rect::make(128, 6, 168, 31));
    EXPECT_EQ(widget->accountLabel()->frame(), Panelry::Rect::make(8, 7, 120, 30));
    EXPECT_EQ(widget->accountField()->tag(), kZTMAccountTextFieldTag);
    EXPECT_EQ(widget->passwordField()->tag(), kZTMPasswordTextFieldTag);
    // A lookup by tag returns a plain view, so it is cast to reach the label's text and font.
    auto passwordLabel = std::dynamic_pointer_cast<Panelry::Label>(
        widget->passwordEditCell()->viewWithTag(kZTMPasswordLabelTag));
    ASSERT_TRUE(passwordLabel);
    EXPECT_EQ(passwordLabel->text(), "Password");
    EXPECT_EQ(passwordLabel->font(), Panelry::Font::boldSystemFont(16));
    EXPECT_EQ(widget->accountLabel()->font(), Panelry::Font::boldSystemFont(16));
    EXPECT_EQ(widget->accountLabel()->text(), "Corvane ID");
    EXPECT_EQ(widget->passwordField()->placeholder(), "Required");
    EXPECT_EQ(widget->accountField()->placeholder(), "john.smith");
    EXPECT_EQ(widget->passwordField()->returnKeyType(), 1);
    EXPECT_EQ(widget->accountField()->returnKeyType(), 4);
    EXPECT_TRUE(widget->passwordField()->isSecureTextEntry());
    EXPECT_FALSE(widget->passwordField()->enablesReturnKeyAutomatically());
    for (const auto &field : {widget->accountField(), widget->passwordField()})
        EXPECT_EQ(field->contentVerticalAlignment(), Panelry::ContentVerticalAlignment::Center);
    EXPECT_EQ(widget->table()->dumpFacts(),
              (std::vector<std::string>{"no-horizontal-indicator", "no-vertical-indicator"}));
    widget->table()->reloadData();
    EXPECT_EQ(widget->table()->numberOfRows(0), 2);
    // An empty answer means that no row is to be selected, so a tap on a cell leaves no highlight.
    EXPECT_EQ(widget->willSelectRow(*widget->table(), {0, 1}), std::nullopt);
}

TEST_F(SignInWidgetTest, ModernWidgetKeeps122PointsAfterSetPosition) {
    auto modern = ZTMSignInWidget::make<ZTMSignInWidget_Modern>();
    // Only the origin may move. The height must stay 122 and not fall back to the 112 of the
    // legacy table.
    modern->setPosition({10, 64});
    EXPECT_EQ(modern->table()->frame(), Panelry::Rect::make(10, 64, 320, 122));
    EXPECT_EQ(modern->position(), (Panelry::Point{10, 64}));
    EXPECT_EQ(modern->table()->separatorInset(), (Panelry::EdgeInsets{0, 8, 0, 0}));
    EXPECT_EQ(modern->accountLabel()->font(), Panelry::Font::systemFont(17));
    auto passwordLabel = std::dynamic_pointer_cast<Panelry::Label>(
        modern->passwordEditCell()->viewWithTag(kZTMPasswordLabelTag));
    EXPECT_EQ(passwordLabel->font(), Panelry::Font::systemFont(17));
}

TEST_F(SignInWidgetTest, WidgetChoosesItsLookByTheSystem) {
    // The system is set before widget() is called, because the look is chosen when the widget is
    // made.
    setModern(true);
    EXPECT_TRUE(std::dynamic_pointer_cast<ZTMSignInWidget_Modern>(ZTMSignInWidget::widget()));
    setModern(false);
    EXPECT_TRUE(std::dynamic_pointer_cast<ZTMSignInWidget_Legacy>(ZTMSignInWidget::widget()));
}

TEST_F(SignInWidgetTest, UndoInAHostFieldLeavesTheWidgetAlone) {
    auto &account = widget->accountField();
    ASSERT_TRUE(account->becomeFirstResponder());
    ASSERT_TRUE(account->insertText("abc"));
    // This field belongs to the host and not to the widget. Its undo and redo run while the
    // account field has the focus, so a widget that took any undo for its own would show it in its
    // tracking.
    auto hostField = std::make_shared<Panelry::TextField>();
    hostField->insertText("host");
    hostField->undoManager().undo();
    hostField->undoManager().redo();
    EXPECT_EQ(account->text(), "abc");
    EXPECT_EQ(widget->editTracking().accountNameText, "abc");
    EXPECT_EQ(widget->editTracking().textFieldValueAfterEditing, std::nullopt);
}

} // namespace
