/*
 * Runs a sign-in form as a table of two fixed rows, one for the account and one for the password,
 * each with a label and a text field. The table is made on first use with the widget as its
 * delegate and data source; asking for a row builds its cell, and the cell builds its field.
 * Edits, clears and undo or redo notices all feed the same tracking_ object, while the return key
 * in the password field can lead through onSignIn() to the delegate. The didMake... hooks let the
 * two variants adjust the look of each part just after it is made.
 */
#include "ZTMSignInWidget.h"

#include "ZTMBaseLocale.h"
#include "ZTMDialogSupport.h"
#include "ZTMDialogTexts.h"

#include <Panelry/undo_manager.h>

#include <foundation/text.h>

namespace {

constexpr double kStandardLabelFontSize = 17;

std::shared_ptr<Panelry::Label> makeRowLabel(const std::string &text) {
    // The label ends at 8 + 120 = 128, exactly where makeField() starts the text field, so the two
    // numbers have to change together.
    auto label = std::make_shared<Panelry::Label>(Panelry::Rect::make(8, 7, 120, 30));
    label->setText(text);
    label->setTextAlignment(Panelry::TextAlignment::Left);
    label->setTextColor(Panelry::Color::black());
    label->setUserInteractionEnabled(false);
    label->setBackgroundColor(Panelry::Color::clear());
    return label;
}

Panelry::CellRef makeRowCell(const char *reuseIdentifier) {
    auto cell =
        std::make_shared<Panelry::TableViewCell>(Panelry::TableViewCellStyle::Default, reuseIdentifier);
    cell->setFrame(Panelry::Rect::make(0, 0, 320, 40));
    cell->setSelectionStyle(0);
    return cell;
}

} // namespace

std::shared_ptr<ZTMSignInWidget> ZTMSignInWidget::widget() {
    if (ZTMDialogSupport::isModernSystem())
        return make<ZTMSignInWidget_Modern>();
    return make<ZTMSignInWidget_Legacy>();
}

void ZTMSignInWidget::startObserving() {
    // The callbacks hold only a weak reference; a strong one would keep the widget alive through
    // its own observers, and the destructor that removes them would not run. shared_from_this()
    // also means this cannot be called from a constructor.
    std::weak_ptr<ZTMSignInWidget> weak = shared_from_this();
    auto &center = platform::NotificationCenter::defaultCenter();
    auto observe = [&](const char *name, bool undo) {
        return center.addObserver(name, nullptr, [weak, undo](const platform::Notification &n) {
            auto self = weak.lock();
            // The observers are registered without a sender, so notices from other undo managers
            // arrive here too and must be filtered out. Locking first keeps the widget alive for
            // the rest of the callback.
            if (!self || !ZTMEditTracking::isOwnUndoManager(n.object, self->accountField_.get(),
                                                            self->passwordField_.get()))
                return;
            if (undo)
                self->tracking_.didUndo(self->accountField_.get(), self->passwordField_.get());
            else
                self->tracking_.didRedo(self->accountField_.get(), self->passwordField_.get());
        });
    };
    undoObserver_ = observe(Panelry::kUndoManagerDidUndoChangeNotification, true);
    redoObserver_ = observe(Panelry::kUndoManagerDidRedoChangeNotification, false);
}

ZTMSignInWidget::~ZTMSignInWidget() {
    // Undoes the links to this object, since the table and fields may be held elsewhere and
    // outlive it. The members are used rather than table() or the field accessors, which would
    // build missing parts and call shared_from_this() on an object being destroyed.
    undoObserver_.remove();
    redoObserver_.remove();
    if (table_) {
        table_->setDataSource({});
        table_->setTableDelegate({});
        table_->removeFromSuperview();
    }
    if (accountField_)
        accountField_->setDelegate({});
    if (passwordField_)
        passwordField_->setDelegate({});
}

const std::shared_ptr<Panelry::TableView> &ZTMSignInWidget::table() {
    if (!table_) {
        table_ = std::make_shared<Panelry::TableView>(Panelry::Rect::make(0, 0, 320, 112), 1);
        table_->setTableDelegate(std::static_pointer_cast<Panelry::TableViewDelegate>(shared_from_this()));
        table_->setDataSource(std::static_pointer_cast<Panelry::TableViewDataSource>(shared_from_this()));
        table_->setScrollEnabled(false);
        table_->setShowsHorizontalScrollIndicator(false);
        table_->setShowsVerticalScrollIndicator(false);
        table_->setBackgroundColor(Panelry::Color::clear());
        // Runs after the common settings so that a variant can override them, and only once per
        // table.
        didMakeTable(*table_);
    }
    return table_;
}

std::shared_ptr<Panelry::TextField> ZTMSignInWidget::makeField(int tag) {
    auto field = std::make_shared<Panelry::TextField>(Panelry::Rect::make(128, 6, 168, 31));
    field->setTextColor(Panelry::Color::black());
    field->setBorderStyle(0);
    field->setClearButtonMode(Panelry::ClearButtonMode::WhileEditing);
    field->setContentVerticalAlignment(Panelry::ContentVerticalAlignment::Center);
    field->setTag(tag);
    field->setDelegate(std::static_pointer_cast<Panelry::TextFieldDelegate>(shared_from_this()));
    return field;
}

const Panelry::CellRef &ZTMSignInWidget::accountEditCell() {
    if (!accountEditCell_) {
        accountEditCell_ = makeRowCell("ZTMAccountCell");
        // The account label has its own accessor and member, whereas the password label is kept
        // only by its cell and marked with a tag.
        accountEditCell_->contentView()->addSubview(accountLabel());
        accountField_ = makeField(kZTMAccountTextFieldTag);
        accountField_->setPlaceholder(ZTMBaseLocale::localizedString(ZTMDialogTexts::kSampleAccountName));
        accountField_->setReturnKeyType(ZTMDialogSupport::kReturnKeyNext);
        accountField_->setAutocapitalizationType(0);
        accountField_->setAutocorrectionType(1);
        accountField_->setKeyboardType(ZTMDialogSupport::kKeyboardEmailAddress);
        didMakeField(*accountField_);
        accountEditCell_->contentView()->addSubview(accountField_);
    }
    return accountEditCell_;
}

const Panelry::CellRef &ZTMSignInWidget::passwordEditCell() {
    if (!passwordEditCell_) {
        passwordEditCell_ = makeRowCell("ZTMPasswordCell");
        auto label = makeRowLabel(ZTMBaseLocale::localizedString(ZTMDialogTexts::kPassword));
        // A default that the modern variant replaces in didMakePasswordLabel(); the legacy one
        // keeps it and gives the account label the same font.
        label->setFont(Panelry::Font::boldSystemFont(16));
        label->setTag(kZTMPasswordLabelTag);
        didMakePasswordLabel(*label);
        passwordEditCell_->contentView()->addSubview(label);
        passwordField_ = makeField(kZTMPasswordTextFieldTag);
        passwordField_->setPlaceholder(ZTMBaseLocale::localizedString(ZTMDialogTexts::kRequired));
        passwordField_->setSecureTextEntry(true);
        passwordField_->setReturnKeyType(ZTMDialogSupport::kReturnKeyGo);
        passwordField_->setEnablesReturnKeyAutomatically(false); // the key works on an empty field too
        didMakeField(*passwordField_);
        passwordEditCell_->contentView()->addSubview(passwordField_);
    }
    return passwordEditCell_;
}

const std::shared_ptr<Panelry::TextField> &ZTMSignInWidget::accountField() {
    // Building the cell sets accountField_ as a side effect, so the field is there after this
    // call. passwordField() relies on its own cell in the same way.
    if (!accountField_)
        accountEditCell();
    return accountField_;
}

const std::shared_ptr<Panelry::TextField> &ZTMSignInWidget::passwordField() {
    if (!passwordField_)
        passwordEditCell();
    return passwordField_;
}

const std::shared_ptr<Panelry::Label> &ZTMSignInWidget::accountLabel() {
    if (!accountLabel_) {
        accountLabel_ = makeRowLabel(ZTMBaseLocale::localizedString(ZTMDialogTexts::kCorvaneID));
        didMakeAccountLabel(*accountLabel_);
    }
    return accountLabel_;
}

Panelry::Point ZTMSignInWidget::position() { return table()->frame().origin; }

void ZTMSignInWidget::setPosition(Panelry::Point position) {
    // table() makes the table if needed, which is why table_ can be used directly below. Only the
    // origin changes; the size set by the variant stays.
    Panelry::Rect frame = table()->frame();
    frame.origin = position;
    table_->setFrame(frame);
}

void ZTMSignInWidget::disableControls(bool disable) {
    auto &account = accountField();
    auto &password = passwordField();
    if (disable) {
        // Focus is given up before the fields are disabled, so that no disabled field is left
        // holding it.
        if (password->isFirstResponder())
            password->resignFirstResponder();
        if (account->isFirstResponder())
            account->resignFirstResponder();
    }
    account->setEnabled(!disable);
    password->setEnabled(!disable);
    if (!disable) {
        // Focus goes to the first field that still needs input: the account if it is empty,
        // otherwise the password. If that field already has the focus, nothing is moved.
        auto &target = account->text().empty() ? account : password;
        auto &other = target == account ? password : account;
        if (!target->isFirstResponder()) {
            other->resignFirstResponder();
            target->becomeFirstResponder();
        }
    }
}

void ZTMSignInWidget::checkTextFields() {
    // Passes the members as they are, so a field not made yet arrives as null instead of being
    // built by this check.
    tracking_.checkTextFields(accountField_.get(), passwordField_.get());
}

void ZTMSignInWidget::onSignIn(Panelry::View *sender) {
    (void)sender;
    if (auto d = delegate())
        d->onSignIn(*this);
}

void ZTMSignInWidget::textFieldDidBeginEditing(Panelry::TextField &field) {
    tracking_.didBeginEditing(field, isAccount(field));
}

bool ZTMSignInWidget::textFieldShouldChangeCharacters(Panelry::TextField &field, platform::TextRange range,
                                                      const std::string &replacement) {
    // Tests the length the password would have after the edit, in UTF-16 units: replacing 2 of 6
    // units with 5 gives 6 - 2 + 5 = 9. A character outside the basic plane, such as most emoji,
    // counts as 2. The account field has no limit here.
    if (&field == passwordField_.get() &&
        platform::utf16Length(field.text()) - range.length + platform::utf16Length(replacement) >
            ZTMSignInWidget::kMaxPasswordLength)
        return false;
    // Reached only by edits that are let through, so the tracking does not record a refused one.
    tracking_.acceptEdit(field, isAccount(field), range, replacement);
    return true;
}

bool ZTMSignInWidget::textFieldShouldClear(Panelry::TextField &field) {
    tracking_.acceptClear(isAccount(field));
    return true;
}

bool ZTMSignInWidget::textFieldShouldReturn(Panelry::TextField &field) {
    // The delegate may drop the widget while handling the sign-in; this reference keeps it alive
    // until the method returns.
    auto keep = shared_from_this();
    if (isAccount(field)) {
        field.resignFirstResponder();
        passwordField()->becomeFirstResponder();
    }
    auto d = delegate();
    bool allowed = d && d->shouldAuthenticateOnUserInput();
    if (&field == passwordField_.get()) {
        // Three outcomes for the password field: without a delegate or its consent the field only
        // gives up focus; with consent but an empty field nothing happens and focus stays; with
        // both filled in, the sign-in starts.
        if (!allowed) {
            field.resignFirstResponder();
        } else if (!field.text().empty() && !accountField()->text().empty()) {
            field.resignFirstResponder();
            onSignIn(&field);
        }
    }
    return true;
}

int ZTMSignInWidget::numberOfRows(Panelry::TableView &, int) { return 2; }

Panelry::CellRef ZTMSignInWidget::cellForRow(Panelry::TableView &, Panelry::IndexPath path) {
    // Row 0 is the account and any other row the password, which fits the count of 2 in
    // numberOfRows().
    return path.row == 0 ? accountEditCell() : passwordEditCell();
}

std::optional<Panelry::IndexPath> ZTMSignInWidget::willSelectRow(Panelry::TableView &, Panelry::IndexPath) {
    // Returning no path refuses the selection, as the rows serve only to hold their fields.
    return std::nullopt;
}

void ZTMSignInWidget_Modern::didMakeTable(Panelry::TableView &table) {
    table.setSeparatorInset({0, 8, 0, 0});
    Panelry::Rect frame = table.frame();
    // Grows the table made by table() from 112 to 122. The frame is read and written back whole,
    // so origin and width stay.
    frame.size.height += 10;
    table.setFrame(frame);
}

void ZTMSignInWidget_Modern::didMakeAccountLabel(Panelry::Label &label) {
    label.setFont(Panelry::Font::systemFont(kStandardLabelFontSize));
}

void ZTMSignInWidget_Modern::didMakePasswordLabel(Panelry::Label &label) {
    label.setFont(Panelry::Font::systemFont(kStandardLabelFontSize));
}

void ZTMSignInWidget_Modern::didMakeField(Panelry::TextField &field) {
    field.setFont(Panelry::Font::systemFont(kStandardLabelFontSize));
}

void ZTMSignInWidget_Legacy::didMakeAccountLabel(Panelry::Label &label) {
    label.setFont(Panelry::Font::boldSystemFont(16));
}
