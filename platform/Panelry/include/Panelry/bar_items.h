// Bar button items, navigation items, navigation bars and toolbars.
//
// Invariants: a bar item is not a view; its title (or its system item's title) is what the driver
// taps and the dump shows. A custom-view item shows its view instead; an image item shows its
// image's name, and the driver taps it by its accessibility label.
#pragma once

#include <Panelry/runtime_peer.h>
#include <Panelry/view.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Panelry {

enum class SystemItem {
    Done = 0,
    Cancel = 1,
    Edit = 2,
    Save = 3,
    Add = 4,
    FlexibleSpace = 5,
    FixedSpace = 6,
    Compose = 7,
    Reply = 8,
    Action = 9,
    Organize = 10,
    Bookmarks = 11,
    Search = 12,
    Refresh = 13,
    Stop = 14,
    Camera = 15,
    Trash = 16,
    Play = 17,
    Pause = 18,
    Rewind = 19,
    FastForward = 20,
    Undo = 21,
    Redo = 22,
};
enum class BarItemStyle { Plain = 0, Bordered = 1, Done = 2 };

class BarButtonItem : public std::enable_shared_from_this<BarButtonItem>, public RuntimePeerSlot {
public:
    using Action = std::function<void(BarButtonItem &sender)>;
    static std::shared_ptr<BarButtonItem> withTitle(std::string title, BarItemStyle style, Action action);
    static std::shared_ptr<BarButtonItem> withSystemItem(SystemItem item, Action action);
    static std::shared_ptr<BarButtonItem> withCustomView(ViewRef view);
    static std::shared_ptr<BarButtonItem> withImage(ImageRef image, BarItemStyle style, Action action);

    // The title a person reads: the own title, else the system item's ("Done", "Cancel", "Edit",
    // "Save", "Add", "Compose", "Trash", "Stop", ...); empty for spaces and custom views.
    std::string title() const;
    void setTitle(std::string title) { title_ = std::move(title); }
    std::optional<SystemItem> systemItem() const { return systemItem_; }
    BarItemStyle style() const { return style_; }
    void setStyle(BarItemStyle s) { style_ = s; }
    const ViewRef &customView() const { return customView_; }
    const ImageRef &image() const { return image_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    const std::string &accessibilityIdentifier() const { return identifier_; }
    void setAccessibilityIdentifier(std::string id) { identifier_ = std::move(id); }
    // What assistive technology reads for the item (an image item has no title to read).
    const std::string &accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
    void setAction(Action a) { action_ = std::move(a); }
    // A hidden item takes no room in its bar: no one sees or taps it.
    bool isHidden() const { return hidden_; }
    void setHidden(bool on) { hidden_ = on; }
    // A person's tap: runs the action when enabled. False when disabled or without action.
    bool tap();
    bool isSpace() const;

private:
    std::string title_;
    std::optional<SystemItem> systemItem_;
    BarItemStyle style_ = BarItemStyle::Plain;
    ViewRef customView_;
    ImageRef image_;
    bool enabled_ = true;
    bool hidden_ = false;
    int tag_ = 0;
    std::string identifier_;
    std::string accessibilityLabel_;
    Action action_;
};
using BarItemRef = std::shared_ptr<BarButtonItem>;

class NavigationItem {
public:
    const std::string &title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    const std::string &prompt() const { return prompt_; }
    void setPrompt(std::string p) { prompt_ = std::move(p); }
    const ViewRef &titleView() const { return titleView_; }
    void setTitleView(ViewRef v) { titleView_ = std::move(v); }
    const std::vector<BarItemRef> &leftBarButtonItems() const { return left_; }
    void setLeftBarButtonItems(std::vector<BarItemRef> items) { left_ = std::move(items); }
    void setLeftBarButtonItem(BarItemRef item) {
        left_ = item ? std::vector<BarItemRef>{item} : std::vector<BarItemRef>{};
    }
    BarItemRef leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front(); }
    const std::vector<BarItemRef> &rightBarButtonItems() const { return right_; }
    void setRightBarButtonItems(std::vector<BarItemRef> items) { right_ = std::move(items); }
    void setRightBarButtonItem(BarItemRef item) {
        right_ = item ? std::vector<BarItemRef>{item} : std::vector<BarItemRef>{};
    }
    BarItemRef rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
    const BarItemRef &backBarButtonItem() const { return back_; }
    void setBackBarButtonItem(BarItemRef item) { back_ = std::move(item); }
    bool hidesBackButton() const { return hidesBack_; }
    void setHidesBackButton(bool on) { hidesBack_ = on; }
    // Left items show beside the back button instead of in its place.
    bool leftItemsSupplementBackButton() const { return leftSupplementsBack_; }
    void setLeftItemsSupplementBackButton(bool on) { leftSupplementsBack_ = on; }

private:
    std::string title_;
    std::string prompt_;
    ViewRef titleView_;
    std::vector<BarItemRef> left_;
    std::vector<BarItemRef> right_;
    BarItemRef back_;
    bool hidesBack_ = false;
    bool leftSupplementsBack_ = false;
};

} // namespace Panelry
