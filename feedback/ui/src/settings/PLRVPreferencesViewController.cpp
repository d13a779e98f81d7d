/*
 * Runs the settings sheet: a table of two fixed cells, one to reset warnings and one to sign out,
 * above a version footer. loadView builds the cells once in cells_, the data source methods serve
 * them as one-row sections, and didSelectRow picks the action by reuse identifier. Resetting asks
 * for confirmation and then removes three stored defaults, the same ones that decide the row's
 * colour. Signing out asks first only if form responses are still uploading. Handlers that outlive
 * a call hold the controller weakly.
 */
#include "settings/PLRVPreferencesViewController.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/data.h>
#include <PlumoraData/login_manager.h>

#include <Panelry/alert.h>
#include <Panelry/application.h>

#include <dispatch/queue.h>
#include <foundation/format.h>
#include <foundation/user_defaults.h>

namespace {

constexpr const char *kResetWarningsCellIdentifier = "PLRResetWarningsCell";
constexpr const char *kSignOutCellIdentifier = "PLRSignOutCell";

Panelry::Color tintColor() {
    const PLRColor &c = PLRVConstants::tintColor();
    return Panelry::Color::rgba(c.red, c.green, c.blue, c.alpha);
}

Panelry::Color greyColor() { return Panelry::Color::white(0.5); }

// A missing bundle or key gives an empty string, so the footer can be built without further
// checks.
std::string infoText(const platform::Bundle *bundle, std::string_view key) {
    auto value = bundle ? bundle->objectForInfoDictionaryKey(key) : std::nullopt;
    return value ? value->textOr() : std::string();
}

template <typename Controller> std::weak_ptr<Panelry::ViewController> weakOf(Controller &controller) {
    return controller.weak_from_this();
}

// Gives null once the controller is gone, which is why each handler tests the result before using
// it.
std::shared_ptr<PLRVPreferencesViewController> strongOf(const std::weak_ptr<Panelry::ViewController> &weak) {
    return std::dynamic_pointer_cast<PLRVPreferencesViewController>(weak.lock());
}

} // namespace

// True means there is something to reset: at least one of the three defaults is set. An agreed
// legal version of 3 alone gives true; 0 with the other two unset gives false. The user key is
// tested for presence, so whatever value it holds counts.
bool PLRVPreferencesViewController::isWarningsOn() const {
    auto &defaults = platform::UserDefaults::standard();
    return defaults.boolForKey(PLRSuppressPrivacyNoticeKey) ||
           defaults.objectForKey(PLRSuppressPrivacyNoticeUserKey).has_value() ||
           defaults.integerForKey(PLRAgreedLegalVersionKey) != 0;
}

void PLRVPreferencesViewController::loadView() {
    // The base call comes first because the footer below needs the view's width and the table.
    Panelry::TableViewController::loadView();
    auto reset = std::make_shared<Panelry::TableViewCell>(Panelry::TableViewCellStyle::Default,
                                                          kResetWarningsCellIdentifier);
    reset->textLabel()->setText(PLRLocalizedString("RESET_WARNINGS"));
    auto signOut = std::make_shared<Panelry::TableViewCell>(Panelry::TableViewCellStyle::Default,
                                                            kSignOutCellIdentifier);
    signOut->textLabel()->setText(PLRLocalizedString("SIGNOUT"));
    signOut->textLabel()->setTextColor(Panelry::Color::rgba(1, 0.23, 0.19));
    // The position in this list is the section number: reset is section 0, sign-out is section 1.
    cells_ = {reset, signOut};
    resetWarningsCell_ = reset;

    versionLabel_ = Panelry::Label::make();
    versionLabel_->setTextAlignment(Panelry::TextAlignment::Center);
    versionLabel_->setTextColor(greyColor());
    versionLabel_->setFrame(Panelry::Rect::make(0, 0, view()->frame().width(), 44));
    tableView()->setTableFooterView(versionLabel_);
}

void PLRVPreferencesViewController::viewDidLoad() {
    Panelry::TableViewController::viewDidLoad();
    auto weakSelf = weakOf(*this);
    navigationItem().setTitle(PLRLocalizedString("PREFERENCES"));
    navigationItem().setRightBarButtonItem(Panelry::BarButtonItem::withTitle(
        PLRLocalizedString("DONE"), Panelry::BarItemStyle::Done, [weakSelf](Panelry::BarButtonItem &sender) {
            if (auto self = strongOf(weakSelf))
                self->didTapDone(&sender);
        }));
    // Larger or smaller text changes the height the rows need, so the table is reloaded on the
    // main queue.
    textSizeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        Panelry::kContentSizeCategoryDidChangeNotification, nullptr,
        [weakSelf](const platform::Notification &) {
            if (auto self = strongOf(weakSelf))
                self->tableView()->reloadData();
        },
        platform::Queue::main());
    // shared_from_this needs a controller owned by a shared_ptr, as the one
    // PLRRegisterSettingsScenes makes is.
    tableView()->setDelegate(std::dynamic_pointer_cast<Panelry::TableViewDelegate>(shared_from_this()));
    if (auto cell = resetWarningsCell()) {
        // The tint marks a row that will act; grey matches the early return in didResetWarnings
        // when nothing is stored.
        cell->textLabel()->setTextColor(isWarningsOn() ? tintColor() : greyColor());
        cell->setSelectionStyle(0);
    }
    updateFooter();
}

void PLRVPreferencesViewController::updateFooter() {
    auto bundle = PLRApplicationBundle();
    // A name of Sample, version 2.1 and build 57 give "Sample 2.1 (57)". Missing values leave
    // their places blank, but the brackets stay.
    versionLabel_->setText(platform::format("%@ %@ (%@)", infoText(bundle.get(), "CFBundleName"),
                                            infoText(bundle.get(), "CFBundleShortVersionString"),
                                            infoText(bundle.get(), "CFBundleVersion")));
}

void PLRVPreferencesViewController::didTapDone(const Panelry::BarButtonItem *) {
    dismissViewControllerAnimated(true);
}

void PLRVPreferencesViewController::didSelectRow(Panelry::TableView &table, Panelry::IndexPath path) {
    // Asks the table for its cell first and falls back to the list in cells_. A path outside the
    // list gives null from cellForRow, and the tap is ignored.
    auto cell = table.cellForRow(path);
    if (!cell)
        cell = cellForRow(table, path);
    if (!cell)
        return;
    // Matching on the identifier and not on the section keeps the actions right if the order in
    // loadView changes.
    if (cell->reuseIdentifier() == kResetWarningsCellIdentifier) {
        didResetWarnings(cell.get());
        table.deselectRow(path, true);
    } else if (cell->reuseIdentifier() == kSignOutCellIdentifier) {
        // The sheet's sign-out control.
        table.deselectRow(path, true);
        // Comes after the deselection because signing out may dismiss the sheet straight away.
        didTapSignOut(cell.get());
    }
}

void PLRVPreferencesViewController::didResetWarnings(const Panelry::TableViewCell *) {
    if (!isWarningsOn())
        return;
    auto weakSelf = weakOf(*this);
    auto alert = Panelry::AlertController::make(PLRLocalizedString("RESET_WARNINGS"),
                                                PLRLocalizedString("RESET_WARNINGS_MESSAGE"),
                                                Panelry::AlertStyle::Alert);
    // Only this action has a handler; the other button closes the alert and leaves the defaults as
    // they are.
    alert->addAction(Panelry::AlertAction::make(PLRLocalizedString("YES"),
                                                Panelry::AlertActionStyle::Destructive,
                                                [weakSelf](Panelry::AlertAction &) {
                                                    if (auto self = strongOf(weakSelf))
                                                        self->resetWarnings();
                                                }));
    alert->addAction(
        Panelry::AlertAction::make(PLRLocalizedString("NO"), Panelry::AlertActionStyle::Default));
    presentViewController(alert, true);
}

// The keys removed here must stay the same as those isWarningsOn reads. A key missing from this
// list would keep the row active after a reset, although it is painted grey below.
void PLRVPreferencesViewController::resetWarnings() {
    auto &defaults = platform::UserDefaults::standard();
    defaults.removeObject(PLRSuppressPrivacyNoticeKey);
    defaults.removeObject(PLRSuppressPrivacyNoticeUserKey);
    defaults.removeObject(PLRAgreedLegalVersionKey);
    defaults.synchronize();
    if (auto cell = resetWarningsCell())
        cell->textLabel()->setTextColor(greyColor());
}

// With no uploads running, logs out and closes the sheet at once. Otherwise nothing happens until
// the person confirms, and cancelling leaves both the session and the uploads untouched.
void PLRVPreferencesViewController::didTapSignOut(const Panelry::TableViewCell *) {
    auto data = PLRData::sharedInstance();
    auto uploading = data->formResponsesBeingUploaded();
    if (uploading.empty()) {
        data->loginManager()->logOut();
        didTapDone(nullptr);
        return;
    }
    auto weakSelf = weakOf(*this);
    auto alert = Panelry::AlertController::make(PLRLocalizedString("SIGNOUT_UPLOAD_WARN_TITLE"),
                                                PLRLocalizedString("SIGNOUT_UPLOAD_WARN_MESSAGE"),
                                                Panelry::AlertStyle::Alert);
    alert->addAction(
        Panelry::AlertAction::make(PLRLocalizedString("CANCEL"), Panelry::AlertActionStyle::Default));
    alert->addAction(
        Panelry::AlertAction::make(PLRLocalizedString("SIGNOUT"), Panelry::AlertActionStyle::Destructive,
                                   [weakSelf, uploading](Panelry::AlertAction &) {
                                       auto controller = PLRData::sharedInstance();
                                       // Uploads are cancelled before the log-out, while the
                                       // session they were started in is still there.
                                       for (const auto &response : uploading)
                                           controller->cancelBackgroundUploadOfFormResponse(response);
                                       controller->loginManager()->logOut();
                                       if (auto self = strongOf(weakSelf))
                                           self->didTapDone(nullptr);
                                   }));
    presentViewController(alert, true);
}

// The rows are laid out again for the new width. Before the view is loaded there is nothing to
// refresh.
void PLRVPreferencesViewController::viewWillTransitionToSize(Panelry::Size) {
    if (isViewLoaded())
        tableView()->reloadData();
}

int PLRVPreferencesViewController::numberOfSections(Panelry::TableView &) {
    return static_cast<int>(cells_.size());
}

// A section outside the list has no rows: with two cells, 0 and 1 give one row, while -1 and 2
// give none.
int PLRVPreferencesViewController::numberOfRows(Panelry::TableView &, int section) {
    return section >= 0 && section < static_cast<int>(cells_.size()) ? 1 : 0;
}

// The row number is not looked at, since a section holds one cell. The same cell object is
// returned each time, so the colour set on the reset row survives a reload.
Panelry::CellRef PLRVPreferencesViewController::cellForRow(Panelry::TableView &, Panelry::IndexPath path) {
    return path.section >= 0 && path.section < static_cast<int>(cells_.size()) ? cells_[path.section]
                                                                               : nullptr;
}
