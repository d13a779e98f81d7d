// The edit tracking the sign-in dialogs and the widget share for their account and password fields:
// each field's accepted text and cursor offset, the restoring of a change that did not pass through
// the edit handling, and a one-level undo and redo done by the owner itself.
//
// Invariants:
// - An owner feeds it only events of its own two fields; undo and redo notices of any other undo
//   manager are ignored (isOwnUndoManager).
// - Texts and offsets count UTF-16 units; a null text counts as empty when compared.
#pragma once

#include <Panelry/text_input.h>

#include <cstdint>
#include <optional>
#include <string>

struct ZTMEditTracking {
    std::optional<std::string> textFieldValueBeforeEditing;
    std::optional<std::string> textFieldValueAfterEditing;
    int64_t undoRedoField = 0; // 0 none, 1 account field, 2 password field
    std::optional<std::string> accountNameText;
    std::optional<std::string> passwordText;
    uint32_t accountNameFieldCursorPosition = 0;
    uint32_t passwordFieldCursorPosition = 0;

    // Editing began in `field` (the account field when it is `isAccount`).
    void didBeginEditing(Panelry::TextField &field, bool isAccount);
    // An edit of `field` is offered: remembers the resulting text and cursor offset.
    void acceptEdit(const Panelry::TextField &field, bool isAccount, platform::TextRange range,
                    const std::string &replacement);
    // The clear button of a field was pressed.
    void acceptClear(bool isAccount);
    // Puts the accepted text back into a field that holds another one (either field may be null).
    void checkTextFields(Panelry::TextField *account, Panelry::TextField *password);
    void didUndo(Panelry::TextField *account, Panelry::TextField *password);
    void didRedo(Panelry::TextField *account, Panelry::TextField *password);
    // Forgets the accepted texts and offsets.
    void resetAccepted();
    // Forgets the field being edited and both editing values.
    void resetEditing();

    // Whether the notification's sender is the undo manager of one of the fields.
    static bool isOwnUndoManager(const void *sender, Panelry::TextField *account,
                                 Panelry::TextField *password);
};
