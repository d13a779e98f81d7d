// Bar button items.
#include <Panelry/bar_items.h>

#include <Panelry/main_thread.h>

namespace Panelry {

// Items must be owned by a shared_ptr, because tap() calls shared_from_this(); each factory
// therefore builds through make_shared. A non-empty title given here takes precedence in title().
std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(std::string title, BarItemStyle style,
                                                        Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->title_ = std::move(title);
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withSystemItem(SystemItem system, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->systemItem_ = system;
    // The Done system item takes the Done style and every other one, spaces included, is Plain.
    item->style_ = system == SystemItem::Done ? BarItemStyle::Done : BarItemStyle::Plain;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withCustomView(ViewRef view) {
    auto item = std::make_shared<BarButtonItem>();
    item->customView_ = std::move(view);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withImage(ImageRef image, BarItemStyle style, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->image_ = std::move(image);
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

// An explicit title wins. Otherwise the text is derived from the system item, which lets
// Driver::tap find such an item by its word. An item with neither answers an empty string.
std::string BarButtonItem::title() const {
    if (!title_.empty() || !systemItem_)
        return title_;
    switch (*systemItem_) {
    case SystemItem::Done:
        return "Done";
    case SystemItem::Cancel:
        return "Cancel";
    case SystemItem::Edit:
        return "Edit";
    case SystemItem::Save:
        return "Save";
    case SystemItem::Add:
        return "Add";
    case SystemItem::Compose:
        return "Compose";
    case SystemItem::Reply:
        return "Reply";
    case SystemItem::Action:
        // The text differs from the enumerator here: a search for this item must use "Share", not
        // "Action".
        return "Share";
    case SystemItem::Organize:
        return "Organize";
    case SystemItem::Bookmarks:
        return "Bookmarks";
    case SystemItem::Search:
        return "Search";
    case SystemItem::Refresh:
        return "Refresh";
    case SystemItem::Stop:
        return "Stop";
    case SystemItem::Camera:
        return "Camera";
    case SystemItem::Trash:
        return "Trash";
    case SystemItem::Play:
        return "Play";
    case SystemItem::Pause:
        return "Pause";
    case SystemItem::Rewind:
        return "Rewind";
    case SystemItem::FastForward:
        return "Fast Forward";
    case SystemItem::Undo:
        return "Undo";
    case SystemItem::Redo:
        return "Redo";
    // Spaces have no text, so title() cannot tell them from an untitled item; isSpace() can.
    case SystemItem::FlexibleSpace:
    case SystemItem::FixedSpace:
        return {};
    }
    return {};
}

bool BarButtonItem::isSpace() const {
    return systemItem_ &&
           (*systemItem_ == SystemItem::FlexibleSpace || *systemItem_ == SystemItem::FixedSpace);
}

// Answers whether an action ran: a disabled item, or one without an action, returns false and does
// nothing.
bool BarButtonItem::tap() {
    requireMainThread("-[BarButtonItem tap]");
    if (!enabled_ || !action_)
        return false;
    // The action may drop the last outside reference to this item or replace its action_. The two
    // locals keep both the item and the callable alive until the call returns.
    auto keep = shared_from_this();
    auto action = action_;
    action(*this);
    return true;
}

} // namespace Panelry
