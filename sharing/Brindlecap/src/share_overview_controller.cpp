/*
 * Drives the sharing screen: it holds the share, its link, the texts and the spinner, and
 * describes the rows as data for a table. Changes to that state lead to reloadTable(), which turns
 * sections() into dictionaries for the static data source, and taps come back through
 * setValueForKey() and performAction(). Saving, fetching the link, stopping and dismissing are
 * left to the delegate, whose callbacks capture the controller, so it must outlive them. Once
 * error_ is set, sections() is empty and updateTitleText() leaves the error texts alone. The table
 * exists only after viewWillAppear() has run.
 */
#include <Brindlecap/share_overview_controller.h>

#include <Brindlecap/template.h>
#include <Driftvault/constants.h>
#include <Panelry/graphics.h>
#include <Panelry/system_controllers.h>

namespace Brindlecap {
namespace {

constexpr const char *kDriftvaultErrorDomain = "DVTDriftvaultErrorDomain";
// An error with this code in the domain above is a wrapper, and shownError() looks inside it.
constexpr int64_t kUnderlyingErrorCode = 17;
constexpr int64_t kNetworkFailure = 4;
constexpr int64_t kNetworkUnavailable = 3;

// Without a default the key is its own fallback, which is why whole English sentences can serve as
// keys.
std::string text(const std::string &key, const std::string &defaultValue = {}) {
    return Panelry::localizedString(key, defaultValue.empty() ? key : defaultValue);
}

// The texts' one "%@", filled with the argument.
std::string format(std::string pattern, const std::string &argument) {
    // A pattern without "%@" comes back unchanged, so a translation that leaves the mark out does
    // no harm.
    if (auto at = pattern.find("%@"); at != std::string::npos)
        pattern.replace(at, 2, argument);
    return pattern;
}

// Follows wrapper errors inwards until it meets one of another domain or code. A wrapper with
// nothing inside is shown as it is.
const platform::Error &shownError(const platform::Error &error) {
    if (error.domain() == kDriftvaultErrorDomain && error.code() == kUnderlyingErrorCode &&
        error.underlyingError())
        return shownError(*error.underlyingError());
    return error;
}

// Builds the keys of the texts from two choices, first share or not and kind of failure. A first
// share with code 4 in the Nimbrel domain looks up "ERROR_TITLE_INITIAL_NETWORK_FAILURE", while
// code 3 on a later visit looks up "ERROR_TITLE_NETWORK_UNAVAILABLE". Any other error ends in
// "DEFAULT".
ShareAlert alertFor(const platform::Error &error, bool initial, const std::string &appName) {
    std::string suffix = "DEFAULT";
    if (error.domain() == Nimbrel::NMQErrorDomain && error.code() == kNetworkFailure)
        suffix = "NETWORK_FAILURE";
    if (error.domain() == Nimbrel::NMQErrorDomain && error.code() == kNetworkUnavailable)
        suffix = "NETWORK_UNAVAILABLE";
    const std::string prefix = initial ? "INITIAL_" : "";
    std::string title, message;
    if (suffix == "DEFAULT") {
        title = initial ? "Sorry, this document can’t be shared right now."
                        : "Sorry, you can’t manage settings right now";
        message = "Please try again later.";
    } else {
        title = initial ? "%@ couldn’t connect to Skelbra." : "You can’t manage settings offline.";
        message = suffix == "NETWORK_FAILURE"
                      ? "There may be a problem with the server or network. Please try again later."
                      : "Check your Internet connection, then try again.";
    }
    ShareAlert alert;
    alert.title = text("ERROR_TITLE_" + prefix + suffix, title);
    // Of the default titles, only the one for a first share with a network failure has a place for
    // the app's name.
    if (initial && suffix != "DEFAULT")
        alert.title = format(alert.title, appName);
    alert.message = text("ERROR_MESSAGE_" + prefix + suffix, message);
    alert.actionTitle = text("ERROR_ACTION_DEFAULT", "OK");
    return alert;
}

} // namespace

// The delegate is called without a null check throughout, so it has to be there for as long as the
// controller is used. The two texts stand until an item name and a link arrive.
_UIShareOverviewController::_UIShareOverviewController(_UIShareOverviewControllerDelegate *delegate)
    : delegate_(delegate) {
    titleText_ = text("Preparing to share…");
    shareURLText_ = text("Retrieving link…");
}

// The delegate is asked on each call and the answer isn't kept, so texts and rows can differ
// before and after a save. The cast is needed because the delegate takes a controller that isn't
// const.
bool _UIShareOverviewController::initialSharing() const {
    return delegate_->shareViewControllerIsInitialShare(const_cast<_UIShareOverviewController &>(*this));
}

// An error outranks the share: a screen that has both reports Failed.
ShareScreenState _UIShareOverviewController::state() const {
    if (error_)
        return ShareScreenState::Failed;
    if (!share_)
        return ShareScreenState::Preparing;
    return initialSharing() ? ShareScreenState::FirstSharing : ShareScreenState::Shared;
}

// The radio rows read this through valueForKey() to find which of them gets the check mark.
int64_t _UIShareOverviewController::accessType() const {
    return share_ ? share_->publicPermission() : Nimbrel::kNMQPermissionNone;
}

// The setup runs once, and later appearances keep the table and its state. The data source must
// have its target before reloadTable(), because drawing a radio row asks the target for the
// current value.
void _UIShareOverviewController::viewWillAppear() {
    if (initialSetupDone_)
        return;
    initialSetupDone_ = true;
    headerActionTitle_ = delegate_->shareViewControllerHeaderActionTitle(*this);
    updateThumbnail();
    navigationTitle_ = delegate_->shareViewControllerInCollaborationMode(*this) ? text("Collaborate")
                                                                                : text("Sharing Settings");
    selectionTable_ = std::make_shared<Panelry::TableView>(Panelry::Rect{0, 122, viewWidth_, 545}, 1);
    staticTableDataSource_ = _UIShareTableStaticDataSource::initWithTableView(selectionTable_);
    staticTableDataSource_->setDefaultTarget(this);
    reloadTable();
    updateCloseButton();
}

void _UIShareOverviewController::updateThumbnail() {
    thumbnail_ = delegate_->shareViewControllerThumbnail(*this);
}

// The rows follow from the current state alone, so callers change the state and then reload.
// Without a share, or after an error, the table is empty. The link and "Stop Sharing" appear only
// when this is no longer a first share.
std::vector<ShareSection> _UIShareOverviewController::sections() const {
    if (!share_ || error_)
        return {};
    const bool shared = !initialSharing();
    std::vector<ShareSection> list;
    ShareSection permissions{text("Permissions"), 28, 0, {}, {}};
    // The value 3 or 2 is what a tap hands to setAccessType(), and the row whose value equals
    // accessType() is the checked one.
    permissions.items.push_back(
        {ShareItemKind::Radio, text("Allow editing"), "accessType", 3, {}, false, false, true});
    permissions.items.push_back(
        {ShareItemKind::Radio, text("View only"), "accessType", 2, {}, false, false, true});
    permissions.footer =
        accessType() == 2 ? text("Others can view, but not edit.") : text("Anyone with the link can edit.");
    list.push_back(permissions);
    if (shared) {
        ShareSection link{text("Link"), 48, 0, {}, {}};
        // The row is enabled only while there is a URL. Until then its title is a status text,
        // which must not be offered for copying.
        link.items.push_back(
            {ShareItemKind::Link, shareURLText_, {}, 0, {}, false, false, shareURL_.has_value()});
        list.push_back(link);
    }
    if (auxiliaryActionTitle_) {
        ShareSection aux{"", 31, 4, {}, {}};
        aux.items.push_back({ShareItemKind::Action,
                             *auxiliaryActionTitle_,
                             {},
                             0,
                             "performAuxiliaryAction:",
                             true,
                             false,
                             true});
        list.push_back(aux);
    }
    if (shared) {
        // The larger height of 31 goes to whichever section comes first below the link. With an
        // auxiliary section above, which has already taken 31, this one needs only 4.
        ShareSection stop{"", auxiliaryActionTitle_ ? 4.0 : 31.0, 0, {}, {}};
        stop.items.push_back(
            {ShareItemKind::Action, text("Stop Sharing"), {}, 0, "stopSharing:", true, true, true});
        list.push_back(stop);
    }
    return list;
}

void _UIShareOverviewController::fetchShareURL() {
    // The error isn't looked at: a reply without a URL clears the old link and shows "Link
    // unavailable", which also disables the row.
    delegate_->shareViewControllerCopyShareURL(
        *this, [this](std::optional<std::string> url, std::optional<platform::Error>) {
            shareURL_ = url;
            shareURLText_ = url ? *url : text("Link unavailable");
            reloadTable();
        });
}

void _UIShareOverviewController::setShare(Nimbrel::NMQShareRef share) {
    if (share == share_)
        return;
    // Read before the move below, which overwrites share_. As the same share returned early, true
    // here means that a share has just arrived where there was none.
    const bool wasNil = !share_;
    share_ = std::move(share);
    if (!share_) {
        shareButtonTitle_.reset();
    } else {
        // Each new share gets its own link request, and the table is reloaded when the reply
        // comes.
        fetchShareURL();
        updateShareBarButtonItem();
    }
    if (wasNil)
        updateForSharingState();
}

// The title can't be written without a name, so a share that arrived earlier gets its title here.
void _UIShareOverviewController::setItemName(std::optional<std::string> name) {
    itemName_ = std::move(name);
    updateForSharingState();
}

void _UIShareOverviewController::updateForSharingState() {
    reloadTable();
    if (!error_)
        updateTitleText();
    updateCloseButton();
}

void _UIShareOverviewController::updateTitleText() {
    // The layout pass would otherwise overwrite the error header.
    if (!itemName_ || error_)
        return;
    // Asked once, so that the subtitle and the title below agree on the kind of sharing.
    const bool initial = initialSharing();
    auto subtitle = delegate_->shareViewControllerSubtitle(*this);
    // The delegate's subtitle wins. Otherwise a first share gets a sentence chosen by width: a
    // view 320 wide gets the short one, a view 375 wide the long one.
    if (!subtitle) {
        if (!initial)
            subtitle = text("Manage how people can view or edit your document.");
        else if (viewWidth_ <= 320)
            subtitle = text("Now you can easily collaborate with others.");
        else
            subtitle = text("Now you can easily collaborate with others on Kestrum, Velomar and the web.");
    }
    detailText_ = *subtitle;
    const std::string quoted = format(text("TITLE_TEXT_SEPARATED", "“%@”"), *itemName_);
    const Panelry::Font titleFont = Panelry::Font::boldSystemFont(17);
    // Only the quoted name is measured. If “Plan” fits the label, the title is the whole sentence
    // “Plan” is shared. on up to two lines. If it doesn't fit, the title keeps just the name on
    // one line and the rest of the sentence moves to overflowText_.
    if (Panelry::measureText(quoted, titleFont).width <= titleLabelWidth_) {
        titleLines_ = 2;
        titleText_ =
            format(initial ? text("“%@” is ready to be shared.") : text("“%@” is shared."), *itemName_);
        overflowText_ = " ";
    } else {
        titleLines_ = 1;
        titleText_ = quoted;
        overflowText_ = initial ? text("TITLE_TEXT_INITIAL_SEPARATE_SECOND", "is ready to be shared.")
                                : text("TITLE_TEXT_SEPARATED_SECOND", "is shared.");
    }
}

void _UIShareOverviewController::updateCloseButton() {
    closeButtonTitle_ = initialSharing() ? "Cancel" : "Done";
}

void _UIShareOverviewController::updateShareBarButtonItem() {
    shareButtonTitle_ = initialSharing() ? text("Share") : text("Share Link");
}

// An unchanged value returns at once, so tapping the checked row starts no save.
void _UIShareOverviewController::setAccessType(int64_t value) {
    if (!share_ || value == share_->publicPermission())
        return;
    // Kept before it is overwritten, because the callback puts it back if the save returns no
    // share: a failed change from 2 to 3 ends at 2.
    const int64_t previous = share_->publicPermission();
    // Set before the save is asked for, so that the delegate finds the new permission on the
    // share.
    share_->setPublicPermission(value);
    if (initialSharing()) {
        reloadTable(); // saved with the first invitation
        return;
    }
    spinner_ = true;
    delegate_->shareViewControllerSaveShare(
        *this, [this, previous](Nimbrel::NMQShareRef saved, std::optional<platform::Error> error) {
            spinner_ = false;
            reloadTable();
            // A failed save returns no share: the screen keeps its own, with the permission it had.
            if (saved)
                setShare(saved);
            else if (share_)
                share_->setPublicPermission(previous);
            if (error)
                presentError(*error);
        });
}

// Both cases end in the same continuation. A first share is saved first and continues when the
// delegate answers, while a share that exists goes straight on with no error.
void _UIShareOverviewController::sendBrindlecap() {
    // The usual title is captured here and put back by the continuation, on success and on failure
    // alike.
    const std::string title = navigationTitle_;
    navigationTitle_ = text("Preparing to share…[title]", "Preparing to share…");
    auto continuation = [this, title](Nimbrel::NMQShareRef saved, std::optional<platform::Error> error) {
        // The saved share is taken over before the invitation is prepared, so the texts and the
        // button are worked out from it.
        if (saved)
            setShare(saved);
        spinner_ = false;
        navigationTitle_ = title;
        if (error) {
            shareButtonTitle_.reset();
            presentError(*error);
            return;
        }
        finishInvitation(saved, std::nullopt);
    };
    if (initialSharing()) {
        // With the button gone the user can't start a second save during the first. setShare() or
        // finishInvitation() brings it back.
        shareButtonTitle_.reset();
        spinner_ = true;
        delegate_->shareViewControllerSaveShare(*this, continuation);
    } else {
        continuation(share_, std::nullopt);
    }
}

// Asks for the link itself and doesn't wait for the request made by setShare(), whose reply may
// come later. The sheet is made only if there is both a saved share and a URL.
void _UIShareOverviewController::finishInvitation(Nimbrel::NMQShareRef saved,
                                                  std::optional<platform::Error>) {
    delegate_->shareViewControllerCopyShareURL(
        *this, [this, saved](std::optional<std::string> url, std::optional<platform::Error> error) {
            // The delegate may no longer call this a first share after the save, so rows, title
            // and close button are worked out again.
            updateForSharingState();
            if (saved && url) {
                updateShareBarButtonItem();
                // ITEM_NAME is left out, not set to an empty text, when the item has no name.
                std::map<std::string, std::string> values{{"SHARE_URL", *url}};
                if (itemName_)
                    values["ITEM_NAME"] = *itemName_;
                auto sheet = std::make_shared<_UIBrindlecapActivityViewController>(std::vector{*url});
                // HTML escaping is asked for the mail body, so that a "<" or "&" in the item's
                // name stays text. The subject and the message keep the default escaping.
                sheet->setMailBody(
                    stringWithTemplateDictionaryOrNil(mailTemplate_, values, TemplateEscaping::HTML));
                sheet->setMailSubject(stringWithTemplateDictionaryOrNil(mailSubject_, values));
                sheet->setMessageBody(stringWithTemplateDictionaryOrNil(messageTemplate_, values));
                activity_ = std::move(sheet);
            } else if (saved && error) {
                presentError(*error);
            }
        });
}

// The spinner is still on when this returns, and stopSharingDidFail() turns it off if the delegate
// reports a failure.
void _UIShareOverviewController::stopSharing() {
    spinner_ = true;
    delegate_->shareViewControllerStopSharing(*this);
    deselectSelectedRow();
}

// The caller passes the permission to restore, as stopSharing() doesn't record one.
void _UIShareOverviewController::stopSharingDidFail(int64_t previousPermission,
                                                    const platform::Error &error) {
    if (share_)
        share_->setPublicPermission(previousPermission);
    spinner_ = false;
    presentError(error);
}

// The spinner runs until the delegate calls back, and the tapped row stays selected for the same
// time.
void _UIShareOverviewController::performAuxiliaryAction() {
    spinner_ = true;
    delegate_->shareViewControllerPerformAuxiliaryAction(*this, [this] {
        spinner_ = false;
        deselectSelectedRow();
    });
}

void _UIShareOverviewController::headerActionButton() {
    spinner_ = true;
    delegate_->shareViewControllerPerformHeaderAction(*this, [this] {
        spinner_ = false;
        deselectSelectedRow();
    });
}

void _UIShareOverviewController::dismissPressed() {
    spinner_ = true;
    delegate_->shareViewControllerDismiss(*this);
}

// Translates the typed sections into the dictionaries that the data source reads. Settings at
// their default are left out, because the data source gives a missing key its own meaning.
platform::Value _UIShareOverviewController::sectionDictionaries() const {
    platform::Value::Array list;
    for (const auto &section : sections()) {
        platform::Value::Array items;
        for (const auto &item : section.items) {
            platform::Value element = platform::Value::dictionary({{_UIShareElementTitle, item.title}});
            if (item.kind == ShareItemKind::Radio) {
                element.set(_UIShareElementType, _UIShareElementTypeRadio);
                element.set(_UIShareElementKey, item.key);
                element.set(_UIShareElementValue, item.value);
            } else if (item.kind == ShareItemKind::Link) {
                element.set(_UIShareElementType, _UIShareElementTypeLink);
                // Only link rows carry this key, and a row without it counts as enabled.
                element.set(_UIShareElementEnabled, item.enabled);
            } else {
                element.set(_UIShareElementType, _UIShareElementTypeAction);
                element.set(_UIShareElementAction, item.action);
                // The cell type changes just the look. The element type stays an action, so a tap
                // is handled in the same way.
                if (item.centered)
                    element.set(_UIShareElementCellType, _UIShareElementCellTypeCentered);
                if (item.destructive)
                    element.set(_UIShareElementDestructive, true);
            }
            items.push_back(std::move(element));
        }
        platform::Value entry =
            platform::Value::dictionary({{_UIShareSectionTitle, section.title},
                                         {_UIShareSectionItems, platform::Value(std::move(items))}});
        // A height of 0 stands for "not set". Without the key the table sizes the header itself.
        if (section.headerHeight > 0)
            entry.set(_UIShareSectionHeaderHeight, section.headerHeight);
        if (section.footerHeight > 0)
            entry.set(_UIShareSectionFooterHeight, section.footerHeight);
        if (!section.footer.empty())
            entry.set(_UIShareSectionFooter, section.footer);
        list.push_back(std::move(entry));
    }
    return platform::Value(std::move(list));
}

// Does nothing before viewWillAppear() has made the table, so setShare() and setItemName() may be
// called earlier. The new sections must be in place before reloadData(), which makes the table
// read them.
void _UIShareOverviewController::reloadTable() {
    if (!staticTableDataSource_)
        return;
    staticTableDataSource_->setSections(sectionDictionaries());
    selectionTable_->reloadData();
    selectionTable_->layoutIfNeeded();
}

void _UIShareOverviewController::deselectSelectedRow() {
    if (!selectionTable_)
        return;
    if (auto selected = selectionTable_->indexPathForSelectedRow())
        selectionTable_->deselectRow(*selected, true);
}

// Taps the first row with this title as shown, which for the link row is the URL itself. If that
// row can't be highlighted the answer is false, and later rows with the same title aren't tried.
bool _UIShareOverviewController::tapRowTitled(const std::string &title) {
    if (!staticTableDataSource_)
        return false;
    auto &table = *selectionTable_;
    for (int section = 0; section < staticTableDataSource_->numberOfSections(table); ++section)
        for (int row = 0; row < staticTableDataSource_->numberOfRows(table, section); ++row) {
            if (staticTableDataSource_->element({section, row})[_UIShareElementTitle].textOr() != title)
                continue;
            if (!staticTableDataSource_->shouldHighlightRow(table, {section, row}))
                return false;
            table.tapRow({section, row});
            return true;
        }
    return false;
}

platform::Value _UIShareOverviewController::valueForKey(const std::string &key) {
    if (key == "accessType")
        return platform::Value(accessType());
    reportUnknownName("key", key);
    return {};
}

// False means an unknown key or a value that isn't an integer, and the data source then reports
// the key. A value that is already set still counts as success.
bool _UIShareOverviewController::setValueForKey(const std::string &key, const platform::Value &value) {
    if (key != "accessType" || !value.asInt64())
        return false;
    setAccessType(*value.asInt64());
    return true;
}

// The names are those that the rows carry as their action. False tells the caller that the name is
// unknown. A switch action from another kind of view, or without a share, changes nothing but
// still counts as known.
bool _UIShareOverviewController::performAction(const std::string &name, Panelry::View &sender) {
    if (name == "performAuxiliaryAction:") {
        performAuxiliaryAction();
    } else if (name == "stopSharing:") {
        stopSharing();
    } else if (name == "toggleAnyoneCanView:") {
        // A switch on lets anyone with the link view; off makes the share private.
        if (auto *toggle = dynamic_cast<Panelry::Switch *>(&sender); toggle && share_)
            share_->setPublicPermission(toggle->isOn() ? Nimbrel::kNMQPermissionReadOnly
                                                       : Nimbrel::kNMQPermissionNone);
    } else {
        return false;
    }
    return true;
}

void _UIShareOverviewController::chooseAlertAction() {
    if (!alert_)
        return;
    // Cleared before dismissing, so a second call finds no alert and doesn't dismiss again.
    alert_.reset();
    dismissPressed();
}

// The alert and the header both use the unwrapped error, so they speak of the same cause. A
// missing app name becomes an empty text.
void _UIShareOverviewController::presentError(const platform::Error &error) {
    const auto appName = delegate_->shareViewControllerAppName(*this).value_or("");
    const platform::Error &shown = shownError(error);
    alert_ = alertFor(shown, initialSharing(), appName);
    setError(shown);
}

// No method here clears error_ again, so from now on state() answers Failed.
void _UIShareOverviewController::setError(const platform::Error &error) {
    error_ = error;
    titleText_ = text("An error has occurred");
    const auto description = error.localizedDescription();
    detailText_ = description;
    headerActionHidden_ = true;
}

} // namespace Brindlecap
