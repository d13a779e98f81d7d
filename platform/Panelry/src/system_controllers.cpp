// The pasteboard, the menu controller, activity sheets, document interaction, image and row
// pickers, and Panelry's own string table.
#include <Panelry/system_controllers.h>

#include <Panelry/event_log.h>
#include <Panelry/main_thread.h>

#include <foundation/notification_center.h>

#include <algorithm>
#include <map>

namespace Panelry {

// Models the toolkit's shared pasteboard, menu, sharing sheet, document interaction, image picker
// and row picker, and lets a caller play the user's part through calls such as chooseItem,
// chooseActivity, pick and chooseRow. Each of those calls ends in the callback or delegate that
// belongs to the choice, if one is set. Menu, activity, document and image picker actions also
// leave an entry in the event log. The pasteboard and the menu are single process-wide objects,
// and the copy activity writes to that same pasteboard. A fixed table at the end supplies the
// toolkit's own texts.
Pasteboard &Pasteboard::general() {
    static Pasteboard board;
    return board;
}

// ---- Menu ----

MenuController &MenuController::shared() {
    static MenuController menu;
    return menu;
}

// Only stores the anchor; visibility changes in setMenuVisible alone. The view is held weakly, so
// the menu does not keep it alive.
void MenuController::setTargetRect(Rect r, std::weak_ptr<View> inView) {
    target_ = r;
    view_ = std::move(inView);
}

// Asking for the state the menu is already in returns early, so a second hide posts no second
// notification and a second show logs nothing.
void MenuController::setMenuVisible(bool visible, bool animated) {
    (void)animated;
    requireMainThread("-[MenuController setMenuVisible:animated:]");
    if (visible == visible_)
        return;
    // Posted before visible_ changes, as the notification announces a hide that is still to come.
    if (!visible)
        platform::NotificationCenter::defaultCenter().post(kMenuControllerWillHideMenuNotification, this);
    visible_ = visible;
    if (visible)
        events::record("menu", std::to_string(items_.size()) + " items");
}

// Matches the exact title, and the first of two equal titles wins. A hidden menu or an unknown
// title gives false and leaves everything as it was. An item without an action still hides the
// menu and returns true.
bool MenuController::chooseItem(const std::string &title) {
    requireMainThread("-[MenuController chooseItem]");
    if (!visible_)
        return false;
    auto it = std::find_if(items_.begin(), items_.end(), [&](const MenuItem &m) { return m.title == title; });
    if (it == items_.end())
        return false;
    // Copied out because hiding the menu or running the action may lead to code that replaces
    // items_, which would leave the iterator dangling. The menu is hidden first, so the action may
    // show it again.
    auto action = it->action;
    events::record("menu item", title);
    setMenuVisible(false);
    if (action)
        action();
    return true;
}

// ---- Activities ----

std::string Activity::title() const {
    if (type_ == kActivityTypeMail)
        return "Mail";
    if (type_ == kActivityTypeMessage)
        return "Message";
    if (type_ == kActivityTypeCopyToPasteboard)
        return "Copy";
    if (type_ == kActivityTypeAirDrop)
        return "Nearby";
    // A type without a friendly name is shown by its raw identifier.
    return type_;
}

ActivityViewController::ActivityViewController(std::vector<std::string> items)
    : items_(std::move(items)), types_{kActivityTypeMail, kActivityTypeMessage,
                                       kActivityTypeCopyToPasteboard} {}

// Removes from the current list and never adds back, so exclusions from several calls add up.
void ActivityViewController::setExcludedActivityTypes(std::vector<std::string> types) {
    std::erase_if(types_, [&](const std::string &t) {
        return std::find(types.begin(), types.end(), t) != types.end();
    });
}

// The composer gets the items both as a list and as one text with a line break between them: "a"
// and "b" become "a\nb".
void ActivityViewController::prepareActivity(Activity &activity) {
    activity.composer().items = items_;
    std::string joined;
    for (auto &item : items_)
        joined += (joined.empty() ? "" : "\n") + item;
    activity.composer().body = joined;
}

// Accepts either the type identifier or the title shown for it, and finds only types that were not
// excluded. The completion handler runs from the dismissal, not from this call directly.
bool ActivityViewController::chooseActivity(const std::string &typeOrTitle) {
    requireMainThread("-[ActivityViewController chooseActivity]");
    auto it = std::find_if(types_.begin(), types_.end(), [&](const std::string &t) {
        return t == typeOrTitle || Activity(t).title() == typeOrTitle;
    });
    if (it == types_.end())
        return false;
    Activity activity(*it);
    prepareActivity(activity);
    // Copying takes just the first item, unlike the composer body, which joins them all. With no
    // items the pasteboard keeps its old content.
    if (activity.activityType() == kActivityTypeCopyToPasteboard && !items_.empty())
        Pasteboard::general().setString(items_.front());
    events::record("activity", activity.title());
    performed_ = activity;
    // The lambda owns a reference, so the controller outlives its own dismissal and completion_ is
    // still there to be called. The static_cast holds because the pointer came from this very
    // object.
    auto keep = shared_from_this();
    std::string type = activity.activityType();
    dismissViewControllerAnimated(true, [keep, type] {
        auto *self = static_cast<ActivityViewController *>(keep.get());
        if (self->completion_)
            self->completion_(type, true);
    });
    return true;
}

// ---- Document interaction ----

std::string DocumentInteractionController::name() const {
    // Takes what follows the last slash: "docs/a.txt" gives "a.txt", a string without a slash is
    // returned whole, and one that ends in a slash gives an empty name.
    auto slash = url_.find_last_of('/');
    return slash == std::string::npos ? url_ : url_.substr(slash + 1);
}

// The three present methods share one presentation counter, which dismissMenu does not lower.
bool DocumentInteractionController::presentPreview(bool animated) {
    (void)animated;
    ++presentations_;
    events::record("document", "preview " + name());
    return true;
}

bool DocumentInteractionController::presentOpenInMenu(Rect fromRect, const View &inView, bool animated) {
    (void)fromRect, (void)inView, (void)animated;
    ++presentations_;
    events::record("document", "open in " + name());
    return true;
}

bool DocumentInteractionController::presentOptionsMenu(Rect fromRect, const View &inView, bool animated) {
    (void)fromRect, (void)inView, (void)animated;
    ++presentations_;
    events::record("document", "options " + name());
    return true;
}

void DocumentInteractionController::dismissMenu(bool animated) {
    (void)animated;
    events::record("document", "dismiss " + name());
}

// ---- Image picker ----

void ImagePickerController::pick(const platform::Value::Dictionary &info) {
    requireMainThread("-[ImagePickerController pick]");
    // The finish handler may drop the last outside reference to the picker; this one keeps the
    // object and the running handler alive until the call returns.
    auto keep = shared_from_this();
    events::record("image picker", "pick");
    if (finish_)
        finish_(*this, info);
}

void ImagePickerController::cancel() {
    requireMainThread("-[ImagePickerController cancel]");
    auto keep = shared_from_this();
    events::record("image picker", "cancel");
    if (cancel_)
        cancel_(*this);
}

// ---- Picker view ----

int PickerView::selectedRow(int component) const {
    // A component that was never selected, or a negative one, reads as row 0.
    return component >= 0 && static_cast<size_t>(component) < selected_.size()
               ? selected_[static_cast<size_t>(component)]
               : 0;
}

// Stores the row without checking it against the delegate's row count and without telling the
// delegate; chooseRow does both.
void PickerView::selectRow(int row, int component, bool animated) {
    (void)animated;
    requireMainThread("-[PickerView selectRow:inComponent:animated:]");
    if (component < 0)
        return;
    // Grows on demand: selecting row 4 in component 2 of a fresh picker gives {0, 0, 4}.
    if (selected_.size() <= static_cast<size_t>(component))
        selected_.resize(static_cast<size_t>(component) + 1, 0);
    selected_[static_cast<size_t>(component)] = row;
}

std::vector<std::string> PickerView::titles(int component) const {
    std::vector<std::string> out;
    auto d = delegate_.lock();
    if (!d)
        return out;
    // The delegate's methods take a mutable picker, while this query is const.
    auto &self = const_cast<PickerView &>(*this);
    for (int r = 0, n = d->numberOfRows(self, component); r < n; ++r)
        out.push_back(d->titleForRow(self, r, component));
    return out;
}

// Finds the row by title, the first of equal titles winning. The selection is stored before the
// delegate is told, so a delegate that asks selectedRow gets the new row.
bool PickerView::chooseRow(const std::string &title, int component) {
    auto list = titles(component);
    auto it = std::find(list.begin(), list.end(), title);
    if (it == list.end())
        return false;
    int row = static_cast<int>(it - list.begin());
    selectRow(row, component, true);
    if (auto d = delegate_.lock())
        d->didSelectRow(*this, row, component);
    return true;
}

// Reports component 0 only, and nothing when the stored row lies outside the delegate's present
// titles.
std::vector<std::string> PickerView::dumpFacts() const {
    auto list = titles(0);
    int row = selectedRow(0);
    if (row >= 0 && static_cast<size_t>(row) < list.size())
        return {"selected=\"" + list[static_cast<size_t>(row)] + "\""};
    return {};
}

// ---- Strings ----

std::string localizedString(const std::string &key, const std::string &defaultValue) {
    // The English table "Localizable" of the toolkit: the sharing screen's texts and the menu's.
    static const std::map<std::string, std::string> table = {
        {"Copy Link[action]", "Copy Link"},
        {"Preparing to share\u2026[title]", "Preparing to share\u2026"},
        {"Preparing to share\u2026", "Preparing to share\u2026"},
        {"Retrieving link\u2026", "Retrieving link\u2026"},
        {"Collaborate", "Collaborate"},
        {"Sharing Settings", "Sharing Settings"},
        {"Permissions", "Permissions"},
        {"Allow editing", "Allow editing"},
        {"View only", "View only"},
        {"Others can view, but not edit.", "Others can view, but not edit."},
        {"Anyone with the link can edit.", "Anyone with the link can edit."},
        {"Link", "Link"},
        {"Link unavailable", "Link unavailable"},
        {"Stop Sharing", "Stop Sharing"},
        {"Share", "Share"},
        {"Share Link", "Share Link"},
        {"Now you can easily collaborate with others.", "Now you can easily collaborate with others."},
        {"Now you can easily collaborate with others on Kestrum, Velomar and the web.",
         "Now you can easily collaborate with others on Kestrum, Velomar and the web."},
        {"Manage how people can view or edit your document.",
         "Manage how people can view or edit your document."},
        {"TITLE_TEXT_SEPARATED", "\u201c%@\u201d"},
        {"\u201c%@\u201d is ready to be shared.", "\u201c%@\u201d is ready to be shared."},
        {"\u201c%@\u201d is shared.", "\u201c%@\u201d is shared."},
        {"TITLE_TEXT_INITIAL_SEPARATE_SECOND", "is ready to be shared."},
        {"TITLE_TEXT_SEPARATED_SECOND", "is shared."},
    };
    // A bracketed suffix such as [title] is part of the key. Texts with %@ are returned unfilled,
    // for the caller to format.
    auto it = table.find(key);
    return it == table.end() ? defaultValue : it->second;
}

} // namespace Panelry
