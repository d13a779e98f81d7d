/*
 * Keeps the text last accepted for an account field and a password field, and forces a field back
 * to it when the two differ. acceptEdit and acceptClear record the expected text and cursor, and
 * checkTextFields compares and restores later. Undo and redo swap the field between its value
 * before editing and its value after, on the field named by undoRedoField. didBeginEditing has to
 * run first, since with 0 there both do nothing.
 */
#include "ZTMEditTracking.h"

#include <foundation/text.h>

namespace {

// Returns a reference, so the empty text needs static storage to outlive the call.
const std::string &orEmpty(const std::optional<std::string> &text) {
    static const std::string empty;
    return text ? *text : empty;
}

bool sameCountingNullAsEmpty(const std::string &fieldText, const std::optional<std::string> &other) {
    return fieldText == orEmpty(other);
}

void restore(Panelry::TextField &field, const std::optional<std::string> &accepted, uint32_t cursor) {
    // A field holding the empty text while the accepted one is null (or the reverse) is left alone.
    bool nullAndEmpty = !accepted && field.text().empty();
    if (field.text() != orEmpty(accepted) && !nullAndEmpty)
        field.setText(orEmpty(accepted));
    // An offset past the end of the accepted text is not applied: a text of 3 units takes offset 3
    // but not 4.
    if (platform::utf16Length(orEmpty(accepted)) >= cursor)
        field.setSelectedRange({cursor, 0});
}

// Undo (or redo) of one field: the field's text goes back to `target`, and what it held becomes the
// other end of the step.
void step(Panelry::TextField *field, std::optional<std::string> &target, std::optional<std::string> &other,
          std::optional<std::string> &accepted) {
    // A field already at its target is skipped, so a repeated undo does not overwrite the other
    // end with the text just restored.
    if (!field || sameCountingNullAsEmpty(field->text(), target))
        return;
    other = field->text();
    // The accepted text moves with the field; otherwise the next checkTextFields would reverse the
    // undo.
    accepted = target;
    field->setText(orEmpty(target));
}

} // namespace

void ZTMEditTracking::didBeginEditing(Panelry::TextField &field, bool isAccount) {
    undoRedoField = isAccount ? 1 : 2;
    textFieldValueBeforeEditing = field.text();
    field.undoManager().setLevelsOfUndo(1);
}

void ZTMEditTracking::acceptEdit(const Panelry::TextField &field, bool isAccount, platform::TextRange range,
                                 const std::string &replacement) {
    const std::string &text = field.text();
    // With "abcd", a range at 1 of length 2 and replacement "X", this gives "a" + "X" + "d" and
    // the cursor lands at 1 + 1 = 2. If no head can be cut, the whole text stands in for it; a
    // missing tail counts as empty.
    std::string next = platform::utf16SubstringTo(text, range.location).value_or(text) + replacement +
                       platform::utf16SubstringFrom(text, range.end()).value_or("");
    auto cursor = static_cast<uint32_t>(range.location + platform::utf16Length(replacement));
    if (isAccount) {
        accountNameText = std::move(next);
        accountNameFieldCursorPosition = cursor;
    } else {
        passwordText = std::move(next);
        passwordFieldCursorPosition = cursor;
    }
}

void ZTMEditTracking::acceptClear(bool isAccount) {
    if (isAccount) {
        accountNameText = std::string();
        accountNameFieldCursorPosition = 0;
    } else {
        passwordText = std::string();
        passwordFieldCursorPosition = 0;
    }
}

void ZTMEditTracking::checkTextFields(Panelry::TextField *account, Panelry::TextField *password) {
    if (account)
        restore(*account, accountNameText, accountNameFieldCursorPosition);
    if (password)
        restore(*password, passwordText, passwordFieldCursorPosition);
}

void ZTMEditTracking::didUndo(Panelry::TextField *account, Panelry::TextField *password) {
    if (undoRedoField == 1)
        step(account, textFieldValueBeforeEditing, textFieldValueAfterEditing, accountNameText);
    else if (undoRedoField == 2)
        step(password, textFieldValueBeforeEditing, textFieldValueAfterEditing, passwordText);
}

void ZTMEditTracking::didRedo(Panelry::TextField *account, Panelry::TextField *password) {
    if (undoRedoField == 1)
        step(account, textFieldValueAfterEditing, textFieldValueBeforeEditing, accountNameText);
    else if (undoRedoField == 2)
        step(password, textFieldValueAfterEditing, textFieldValueBeforeEditing, passwordText);
}

// A null accepted text restores as empty, so a checkTextFields after this clears a field that
// still holds text.
void ZTMEditTracking::resetAccepted() {
    accountNameText.reset();
    passwordText.reset();
    accountNameFieldCursorPosition = 0;
    passwordFieldCursorPosition = 0;
}

void ZTMEditTracking::resetEditing() {
    undoRedoField = 0;
    textFieldValueBeforeEditing.reset();
    textFieldValueAfterEditing.reset();
}

bool ZTMEditTracking::isOwnUndoManager(const void *sender, Panelry::TextField *account,
                                       Panelry::TextField *password) {
    // Managers are compared by address, and a null sender matches neither field.
    return sender && ((account && sender == &account->undoManager()) ||
                      (password && sender == &password->undoManager()));
}
