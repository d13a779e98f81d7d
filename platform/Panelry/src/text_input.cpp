// Text fields and text views: edits through the delegate, selection, editing state and undo.
#include <Panelry/text_input.h>

#include <Panelry/application.h>
#include <Panelry/main_thread.h>
#include <Panelry/system_controllers.h>

#include <foundation/format.h>
#include <foundation/notification_center.h>

namespace Panelry {
namespace {

// Runs editing for text fields and text views: a shared base handles edits, selection, focus and
// undo, and the two subclasses route its ask and tell hooks to their delegates. insertText,
// deleteBackward and paste all go through replace, which asks the delegate, applies the text,
// sends the control event and then tells the delegate. setText goes straight to applyText, so it
// asks nobody and records no undo, yet still posts the change notification. Ranges and lengths
// count UTF-16 units, not bytes or visible characters.
std::string replaced(const std::string &text, platform::TextRange range, const std::string &replacement) {
    return platform::utf16SubstringTo(text, range.location).value_or(text) + replacement +
           platform::utf16SubstringFrom(text, range.end()).value_or("");
}

std::string bullets(const std::string &text) {
    std::string out;
    // One bullet per UTF-16 unit, and a bullet is itself one unit, so offsets in the masked text
    // equal those in the real one.
    for (size_t i = 0, n = platform::utf16Length(text); i < n; ++i)
        out += "\u2022";
    return out;
}

} // namespace

void TextInput::setText(std::string text) {
    requireMainThread("-[TextInput setText:]");
    // Measured before the text is moved away in the next line; the caret goes to the end.
    size_t end = platform::utf16Length(text);
    applyText(std::move(text), {end, 0}, false);
}

// Clamps instead of refusing: in a text of 5 units, {3, 10} becomes {3, 2} and {9, 2} becomes {5,
// 0}. An unchanged range is not reported.
void TextInput::setSelectedRange(platform::TextRange range) {
    requireMainThread("-[TextInput setSelectedRange:]");
    size_t length = platform::utf16Length(text_);
    range.location = std::min(range.location, length);
    range.length = std::min(range.length, length - range.location);
    if (range == selection_)
        return;
    selection_ = range;
    tellDidChangeSelection();
}

void TextInput::applyText(std::string text, platform::TextRange selection, bool registerUndo) {
    auto keep = shared_from_this();
    if (registerUndo) {
        std::string before = text_;
        platform::TextRange beforeSelection = selection_;
        std::weak_ptr<View> weak = keep;
        // The step captures the old state before it is overwritten. It applies that state with
        // undo on, so undoing registers a step of its own. The weak pointer avoids a cycle, as
        // undo_ belongs to this object. Undo goes directly to applyText, so the delegate is not
        // asked.
        undo_.registerUndo([weak, before, beforeSelection] {
            if (auto self = std::static_pointer_cast<TextInput>(weak.lock()))
                self->applyText(before, beforeSelection, true);
        });
    }
    text_ = std::move(text);
    selection_ = selection;
    setNeedsDisplay();
    platform::NotificationCenter::defaultCenter().post(didChangeNotification(),
                                                       static_cast<const void *>(this));
}

bool TextInput::replace(platform::TextRange range, const std::string &replacement) {
    requireMainThread("-[TextInput replace:withText:]");
    if (!editable())
        return false;
    // Unlike setSelectedRange, an edit outside the text is refused and not clamped.
    size_t length = platform::utf16Length(text_);
    if (range.location > length || range.end() > length)
        return false;
    // The delegate, the event handlers and the observers called below may release this object.
    auto keep = shared_from_this();
    if (!askShouldChange(range, replacement))
        return false;
    std::string next = replaced(text_, range, replacement);
    // The caret lands behind the new text: replacing {2, 3} with "ab" puts it at 4.
    applyText(std::move(next), {range.location + platform::utf16Length(replacement), 0}, true);
    sendActionsForControlEvents(kEventEditingChanged);
    tellDidChange();
    return true;
}

bool TextInput::insertText(const std::string &text) { return replace(selection_, text); }

// Deletes the selection if there is one, else the whole composed character before the caret, so a
// surrogate pair is not split: behind an emoji of two units at the start, the range is {0, 2}. At
// the start of the text there is nothing to delete, and it returns false.
bool TextInput::deleteBackward() {
    platform::TextRange range = selection_;
    if (range.length == 0) {
        if (range.location == 0)
            return false;
        range = platform::composedCharacterRangeAt(text_, range.location - 1)
                    .value_or(platform::TextRange{range.location - 1, 1});
    }
    return replace(range, "");
}

bool TextInput::paste() {
    auto s = Pasteboard::general().string();
    return s && insertText(*s);
}

bool TextInput::canBecomeFirstResponder() const { return editable() && !isHidden(); }

// A field that already has focus returns true without further callbacks. Otherwise the delegate
// may refuse before anything changes, and editing_ is set before the delegate and the event
// handlers hear of the start.
bool TextInput::becomeFirstResponder() {
    requireMainThread("-[TextInput becomeFirstResponder]");
    if (isFirstResponder())
        return true;
    if (!canBecomeFirstResponder())
        return false;
    auto keep = shared_from_this();
    if (!askShouldBegin())
        return false;
    if (!View::becomeFirstResponder())
        return false;
    editing_ = true;
    tellDidBegin();
    sendActionsForControlEvents(kEventEditingDidBegin);
    Application::shared().showKeyboard();
    return true;
}

// Mirrors becomeFirstResponder. If the delegate refuses, focus, editing_ and the keyboard stay as
// they are; without focus there is nothing to give up, which counts as success.
bool TextInput::resignFirstResponder() {
    requireMainThread("-[TextInput resignFirstResponder]");
    if (!isFirstResponder())
        return true;
    auto keep = shared_from_this();
    if (!askShouldEnd())
        return false;
    View::resignFirstResponder();
    editing_ = false;
    tellDidEnd();
    sendActionsForControlEvents(kEventEditingDidEnd);
    Application::shared().hideKeyboard();
    return true;
}

std::string TextInput::displayedText() const { return secure_ ? bullets(text_) : text_; }

std::string TextInput::accessibilityValue() const { return displayedText(); }

// ---- TextField ----

void TextField::pressReturn() {
    requireMainThread("-[TextField pressReturn]");
    auto keep = shared_from_this();
    if (enablesReturnKeyAutomatically() && text().empty())
        return; // the key is off
    auto d = delegate();
    // A refusal by the delegate suppresses both events. Focus is not given up here in either case.
    if (d && !d->textFieldShouldReturn(*this))
        return;
    sendActionsForControlEvents(kEventEditingDidEndOnExit | kEventPrimaryActionTriggered);
}

// Has its own delegate question and bypasses textFieldShouldChangeCharacters. The cleared text can
// be brought back by undo.
bool TextField::pressClear() {
    requireMainThread("-[TextField pressClear]");
    auto keep = shared_from_this();
    if (auto d = delegate(); d && !d->textFieldShouldClear(*this))
        return false;
    applyText("", {0, 0}, true);
    sendActionsForControlEvents(kEventEditingChanged);
    return true;
}

Size TextField::intrinsicContentSize() const {
    // An empty field is sized by its placeholder, and the height is never below 30.
    Size s = measureText(text().empty() ? placeholder_ : text(), font());
    return {s.width, std::max(s.height, 30.0)};
}

std::string TextField::accessibilityLabel() const { return userAccessibilityLabel().value_or(placeholder_); }

std::vector<std::string> TextField::dumpFacts() const {
    auto facts = Control::dumpFacts();
    if (text().empty() && !placeholder_.empty())
        facts.push_back("placeholder=\"" + placeholder_ + "\"");
    if (isFirstResponder())
        facts.push_back("focused");
    // Indexed by the enum's numeric value, so the order must follow ContentVerticalAlignment.
    static constexpr const char *kAlignments[] = {"center", "top", "bottom", "fill"};
    if (verticalAlignment_ != ContentVerticalAlignment::Top)
        facts.push_back(std::string("valign=") + kAlignments[static_cast<int>(verticalAlignment_)]);
    if (keyboardAppearance() != KeyboardAppearance::Default)
        facts.push_back(keyboardAppearance() == KeyboardAppearance::Dark ? "keyboard=dark"
                                                                         : "keyboard=light");
    if (enablesReturnKeyAutomatically())
        facts.push_back("return-key-auto");
    return facts;
}

bool TextField::askShouldBegin() {
    auto d = delegate();
    // Without a delegate the answer is yes; the other ask hooks follow the same rule.
    return !d || d->textFieldShouldBeginEditing(*this);
}
void TextField::tellDidBegin() {
    if (auto d = delegate())
        d->textFieldDidBeginEditing(*this);
}
bool TextField::askShouldEnd() {
    auto d = delegate();
    return !d || d->textFieldShouldEndEditing(*this);
}
void TextField::tellDidEnd() {
    if (auto d = delegate())
        d->textFieldDidEndEditing(*this);
}
bool TextField::askShouldChange(platform::TextRange range, const std::string &replacement) {
    auto d = delegate();
    return !d || d->textFieldShouldChangeCharacters(*this, range, replacement);
}
// Nothing to forward: for a text field, the editing-changed event sent by replace reports the
// edit.
void TextField::tellDidChange() {}

// ---- TextView ----

Size TextView::sizeThatFits(Size size) const {
    // An empty text is measured as one space, so the view keeps the height of a line. Insets are
    // taken off before measuring and added to the height after: a 40 high text with 8 above and
    // below needs 56.
    Size s = measureText(text().empty() ? std::string(" ") : text(), font(),
                         size.width - inset_.left - inset_.right);
    return {size.width, s.height + inset_.top + inset_.bottom};
}

std::vector<std::string> TextView::dumpFacts() const {
    auto facts = Control::dumpFacts();
    if (!editable_)
        facts.push_back("read-only");
    if (!font().familyName.empty())
        facts.push_back(platform::format("font=\"%@\" %g", font().familyName, font().pointSize));
    if (isFirstResponder())
        facts.push_back("focused");
    addStyleFacts(facts);
    return facts;
}

bool TextView::askShouldBegin() {
    auto d = delegate();
    return !d || d->textViewShouldBeginEditing(*this);
}
void TextView::tellDidBegin() {
    if (auto d = delegate())
        d->textViewDidBeginEditing(*this);
}
bool TextView::askShouldEnd() {
    auto d = delegate();
    return !d || d->textViewShouldEndEditing(*this);
}
void TextView::tellDidEnd() {
    if (auto d = delegate())
        d->textViewDidEndEditing(*this);
}
bool TextView::askShouldChange(platform::TextRange range, const std::string &replacement) {
    auto d = delegate();
    return !d || d->textViewShouldChangeText(*this, range, replacement);
}
void TextView::tellDidChange() {
    if (auto d = delegate())
        d->textViewDidChange(*this);
}
// Reached from setSelectedRange, and only when the clamped range really differs.
void TextView::tellDidChangeSelection() {
    if (auto d = delegate())
        d->textViewDidChangeSelection(*this);
}

} // namespace Panelry
