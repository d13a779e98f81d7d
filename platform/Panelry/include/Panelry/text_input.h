// Text fields and text views: the text a person types, the selection, first-responder editing and
// the delegate calls around each edit, with an undo manager per field.
//
// Invariants:
// - Typed text goes through the delegate's should-change call first; a refused edit leaves text
//   and selection as they were and posts nothing.
// - Every accepted edit and every set of the text posts the did-change notification of its kind
//   (field or view) on the default centre with the editing object as sender, and registers its
//   undo with the object's own undo manager.
// - Selections and ranges count UTF-16 units.
#pragma once

#include <Panelry/controls.h>
#include <Panelry/styled_text.h>
#include <Panelry/undo_manager.h>

#include <foundation/text.h>

#include <memory>
#include <optional>
#include <string>

namespace Panelry {

inline constexpr const char *kTextFieldTextDidChangeNotification =
    "PanelryTextFieldTextDidChangeNotification";
inline constexpr const char *kTextViewTextDidChangeNotification = "PanelryTextViewTextDidChangeNotification";

class TextField;
class TextView;

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField &) { return true; }
    virtual void textFieldDidBeginEditing(TextField &) {}
    virtual bool textFieldShouldEndEditing(TextField &) { return true; }
    virtual void textFieldDidEndEditing(TextField &) {}
    virtual bool textFieldShouldChangeCharacters(TextField &, platform::TextRange, const std::string &) {
        return true;
    }
    virtual bool textFieldShouldClear(TextField &) { return true; }
    virtual bool textFieldShouldReturn(TextField &) { return true; }
};

class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    virtual bool textViewShouldBeginEditing(TextView &) { return true; }
    virtual void textViewDidBeginEditing(TextView &) {}
    virtual bool textViewShouldEndEditing(TextView &) { return true; }
    virtual void textViewDidEndEditing(TextView &) {}
    virtual bool textViewShouldChangeText(TextView &, platform::TextRange, const std::string &) {
        return true;
    }
    virtual void textViewDidChange(TextView &) {}
    virtual void textViewDidChangeSelection(TextView &) {}
};

// The keyboard's look; Dark is the one alerts use.
enum class KeyboardAppearance { Default = 0, Dark = 1, Light = 2 };
enum class ContentVerticalAlignment { Center = 0, Top = 1, Bottom = 2, Fill = 3 };

// What both text kinds share: text, selection, editing state and undo.
class TextInput : public Control {
public:
    using Control::Control;

    const std::string &text() const { return text_; }
    // Programmatic change: no should-change call, but the did-change notification is posted.
    void setText(std::string text);
    platform::TextRange selectedRange() const { return selection_; }
    void setSelectedRange(platform::TextRange range);
    Font font() const { return font_; }
    void setFont(Font f) { font_ = f; }
    Color textColor() const { return textColor_; }
    void setTextColor(Color c) { textColor_ = c; }
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool on) { secure_ = on; }
    int keyboardType() const { return keyboardType_; }
    void setKeyboardType(int t) { keyboardType_ = t; }
    int returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(int t) { returnKeyType_ = t; }
    int autocapitalizationType() const { return autocapitalization_; }
    void setAutocapitalizationType(int t) { autocapitalization_ = t; }
    int autocorrectionType() const { return autocorrection_; }
    void setAutocorrectionType(int t) { autocorrection_ = t; }
    KeyboardAppearance keyboardAppearance() const { return keyboardAppearance_; }
    void setKeyboardAppearance(KeyboardAppearance a) { keyboardAppearance_ = a; }
    // When on, the return key does nothing while the text is empty.
    bool enablesReturnKeyAutomatically() const { return returnKeyAuto_; }
    void setEnablesReturnKeyAutomatically(bool on) { returnKeyAuto_ = on; }
    UndoManager &undoManager() { return undo_; }
    bool isEditing() const { return editing_; }

    // ---- What a person does ----
    // Types text at the selection (through should-change). False when refused or not editable.
    bool insertText(const std::string &text);
    bool deleteBackward();
    // Pastes the general pasteboard's text.
    bool paste();
    bool replace(platform::TextRange range, const std::string &replacement);

    bool canBecomeFirstResponder() const override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    std::string displayedText() const override;
    std::string accessibilityValue() const override;
    bool isAccessibilityElement() const override { return accessibilityElementSetting().value_or(true); }

protected:
    virtual bool editable() const { return isEnabled(); }
    virtual bool askShouldBegin() = 0;
    virtual void tellDidBegin() = 0;
    virtual bool askShouldEnd() = 0;
    virtual void tellDidEnd() = 0;
    virtual bool askShouldChange(platform::TextRange range, const std::string &replacement) = 0;
    virtual void tellDidChange() = 0;
    virtual void tellDidChangeSelection() {}
    virtual const char *didChangeNotification() const = 0;
    void applyText(std::string text, platform::TextRange selection, bool registerUndo);

private:
    std::string text_;
    platform::TextRange selection_{0, 0};
    Font font_ = Font::systemFont(17);
    Color textColor_ = Color::black();
    bool secure_ = false;
    int keyboardType_ = 0;
    int returnKeyType_ = 0;
    int autocapitalization_ = 2;
    int autocorrection_ = 0;
    KeyboardAppearance keyboardAppearance_ = KeyboardAppearance::Default;
    bool returnKeyAuto_ = false;
    bool editing_ = false;
    UndoManager undo_;
};

enum class ClearButtonMode { Never = 0, WhileEditing = 1, UnlessEditing = 2, Always = 3 };

class TextField : public TextInput {
public:
    using TextInput::TextInput;
    std::string className() const override { return "TextField"; }
    void setDelegate(std::weak_ptr<TextFieldDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    const std::string &placeholder() const { return placeholder_; }
    void setPlaceholder(std::string p) { placeholder_ = std::move(p); }
    ClearButtonMode clearButtonMode() const { return clearMode_; }
    void setClearButtonMode(ClearButtonMode m) { clearMode_ = m; }
    int borderStyle() const { return borderStyle_; }
    void setBorderStyle(int s) { borderStyle_ = s; }
    ContentVerticalAlignment contentVerticalAlignment() const { return verticalAlignment_; }
    void setContentVerticalAlignment(ContentVerticalAlignment a) { verticalAlignment_ = a; }

    // The return key: asks the delegate, then sends editing-did-end-on-exit.
    void pressReturn();
    // The clear button: asks the delegate, then empties the text.
    bool pressClear();
    Size intrinsicContentSize() const override;
    std::string accessibilityLabel() const override;
    std::vector<std::string> dumpFacts() const override;

protected:
    bool askShouldBegin() override;
    void tellDidBegin() override;
    bool askShouldEnd() override;
    void tellDidEnd() override;
    bool askShouldChange(platform::TextRange range, const std::string &replacement) override;
    void tellDidChange() override;
    const char *didChangeNotification() const override { return kTextFieldTextDidChangeNotification; }

private:
    std::weak_ptr<TextFieldDelegate> delegate_;
    std::string placeholder_;
    ClearButtonMode clearMode_ = ClearButtonMode::Never;
    int borderStyle_ = 0;
    ContentVerticalAlignment verticalAlignment_ = ContentVerticalAlignment::Top;
};

class TextView : public TextInput {
public:
    using TextInput::TextInput;
    std::string className() const override { return "TextView"; }
    void setDelegate(std::weak_ptr<TextViewDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<TextViewDelegate> delegate() const { return delegate_.lock(); }
    bool isEditable() const { return editable_; }
    void setEditable(bool on) { editable_ = on; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool on) { scrollEnabled_ = on; }
    EdgeInsets textContainerInset() const { return inset_; }
    void setTextContainerInset(EdgeInsets e) { inset_ = e; }
    // A return typed into a text view is a line break.
    void pressReturn() { insertText("\n"); }
    // Styled text: sets the text (as setText does) and keeps its runs while the text stays it.
    void setStyledText(StyledText styled);
    // The runs shown: empty once the text was changed another way.
    std::vector<StyledRun> styledRuns() const;
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool on) { selectable_ = on; }
    bool isInteractiveTextSelectionEnabled() const { return interactiveSelection_; }
    void setInteractiveTextSelectionEnabled(bool on) { interactiveSelection_ = on; }
    unsigned dataDetectorTypes() const { return dataDetectors_; }
    void setDataDetectorTypes(unsigned types) { dataDetectors_ = types; }
    // The links a person can follow: none unless links are detected.
    std::vector<DetectedLink> detectedLinks() const;
    Size sizeThatFits(Size size) const override;
    std::vector<std::string> dumpFacts() const override;

protected:
    bool editable() const override { return editable_ && isEnabled(); }
    bool askShouldBegin() override;
    void tellDidBegin() override;
    bool askShouldEnd() override;
    void tellDidEnd() override;
    bool askShouldChange(platform::TextRange range, const std::string &replacement) override;
    void tellDidChange() override;
    void tellDidChangeSelection() override;
    const char *didChangeNotification() const override { return kTextViewTextDidChangeNotification; }

private:
    std::weak_ptr<TextViewDelegate> delegate_;
    bool editable_ = true;
    bool scrollEnabled_ = true;
    EdgeInsets inset_{8, 0, 8, 0};
    StyledText styled_;
    bool selectable_ = true;
    bool interactiveSelection_ = true;
    unsigned dataDetectors_ = kDataDetectorNone;
    // The dump's facts of the styled text and detectors (none for a plain text view).
    void addStyleFacts(std::vector<std::string> &facts) const;
};

} // namespace Panelry
