// The system's own screens and services a program calls: the pasteboard, the menu controller,
// the activity sheet (with its prepare hook and recorded mail and message composers), the
// document-interaction controller, the image picker and the picker view.
//
// Invariants: nothing leaves the process; each choice a person makes is made through the driver
// (chooseActivity, chooseMenuItem, choosePickerRow) and recorded.
#pragma once

#include <Panelry/view_controller.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Panelry {

class Pasteboard {
public:
    static Pasteboard &general();
    std::optional<std::string> string() const { return string_; }
    void setString(std::optional<std::string> s) { string_ = std::move(s); }
    std::optional<std::string> url() const { return url_; }
    void setURL(std::optional<std::string> u) { url_ = std::move(u); }
    void clear() { string_.reset(), url_.reset(); }

private:
    std::optional<std::string> string_;
    std::optional<std::string> url_;
};

inline constexpr const char *kMenuControllerWillHideMenuNotification =
    "PanelryMenuControllerWillHideMenuNotification";

struct MenuItem {
    std::string title;
    std::function<void()> action;
};

class MenuController {
public:
    static MenuController &shared();
    void setMenuItems(std::vector<MenuItem> items) { items_ = std::move(items); }
    const std::vector<MenuItem> &menuItems() const { return items_; }
    void setTargetRect(Rect r, std::weak_ptr<View> inView);
    Rect targetRect() const { return target_; }
    bool isMenuVisible() const { return visible_; }
    // Showing false posts the will-hide notification.
    void setMenuVisible(bool visible, bool animated = false);
    // A person's choice: runs the item, then hides the menu. False when no item has the title.
    bool chooseItem(const std::string &title);

private:
    std::vector<MenuItem> items_;
    Rect target_;
    std::weak_ptr<View> view_;
    bool visible_ = false;
};

inline constexpr const char *kActivityTypeMail = "com.corvane.Panelry.activity.Mail";
inline constexpr const char *kActivityTypeMessage = "com.corvane.Panelry.activity.Message";
inline constexpr const char *kActivityTypeCopyToPasteboard = "com.corvane.Panelry.activity.CopyToPasteboard";
inline constexpr const char *kActivityTypeAirDrop = "com.corvane.Panelry.activity.AirDrop";

// What the mail and message composers were given (recorded, never sent).
struct ComposedMessage {
    std::string subject;
    std::string body;
    bool bodyIsHTML = false;
    std::vector<std::string> recipients;
    std::vector<std::string> items;
};

class Activity {
public:
    explicit Activity(std::string type) : type_(std::move(type)) {}
    const std::string &activityType() const { return type_; }
    std::string title() const;
    ComposedMessage &composer() { return composer_; }
    const ComposedMessage &composer() const { return composer_; }
    void setSubject(std::string s) { composer_.subject = std::move(s); }

private:
    std::string type_;
    ComposedMessage composer_;
};

class ActivityViewController : public ViewController {
public:
    explicit ActivityViewController(std::vector<std::string> items);
    std::string className() const override { return "ActivityViewController"; }
    const std::vector<std::string> &activityItems() const { return items_; }
    // The activities offered, by type (mail, message, copy by default).
    const std::vector<std::string> &activityTypes() const { return types_; }
    void setExcludedActivityTypes(std::vector<std::string> types);
    using Completion = std::function<void(const std::string &type, bool completed)>;
    void setCompletionHandler(Completion c) { completion_ = std::move(c); }
    // The base preparation puts the items into the composer; subclasses add theirs after it.
    virtual void prepareActivity(Activity &activity);
    // A person's choice by type or title: prepares, performs (records) and dismisses.
    bool chooseActivity(const std::string &typeOrTitle);
    // What the last chosen activity composed.
    const std::optional<Activity> &performedActivity() const { return performed_; }

private:
    std::vector<std::string> items_;
    std::vector<std::string> types_;
    Completion completion_;
    std::optional<Activity> performed_;
};

class DocumentInteractionController {
public:
    explicit DocumentInteractionController(std::string fileURL) : url_(std::move(fileURL)) {}
    const std::string &url() const { return url_; }
    std::string name() const;
    const std::string &uti() const { return uti_; }
    void setUTI(std::string u) { uti_ = std::move(u); }
    // Recorded presentations; true when the menu or preview was shown.
    bool presentPreview(bool animated);
    bool presentOpenInMenu(Rect fromRect, const View &inView, bool animated);
    bool presentOptionsMenu(Rect fromRect, const View &inView, bool animated);
    int presentations() const { return presentations_; }
    void dismissMenu(bool animated);

private:
    std::string url_;
    std::string uti_;
    int presentations_ = 0;
};

class ImagePickerController : public ViewController {
public:
    std::string className() const override { return "ImagePickerController"; }
    int sourceType() const { return sourceType_; } // 0 library, 1 camera, 2 saved album
    void setSourceType(int t) { sourceType_ = t; }
    std::vector<std::string> mediaTypes() const { return mediaTypes_; }
    void setMediaTypes(std::vector<std::string> t) { mediaTypes_ = std::move(t); }
    using Finish = std::function<void(ImagePickerController &, const platform::Value::Dictionary &info)>;
    using Cancel = std::function<void(ImagePickerController &)>;
    void setHandlers(Finish finish, Cancel cancel) {
        finish_ = std::move(finish), cancel_ = std::move(cancel);
    }
    // A person's pick (info as the platform gives it) or cancel.
    void pick(const platform::Value::Dictionary &info);
    void cancel();
    static bool isSourceTypeAvailable(int type) { return type == 0 || type == 2; }

private:
    int sourceType_ = 0;
    std::vector<std::string> mediaTypes_{"public.image"};
    Finish finish_;
    Cancel cancel_;
};

class PickerView;

class PickerViewDelegate {
public:
    virtual ~PickerViewDelegate() = default;
    virtual int numberOfComponents(PickerView &) { return 1; }
    virtual int numberOfRows(PickerView &, int component) = 0;
    virtual std::string titleForRow(PickerView &, int row, int component) = 0;
    virtual void didSelectRow(PickerView &, int row, int component) {
        (void)row;
        (void)component;
    }
};

class PickerView : public View {
public:
    using View::View;
    std::string className() const override { return "PickerView"; }
    void setDelegate(std::weak_ptr<PickerViewDelegate> d) { delegate_ = std::move(d); }
    int selectedRow(int component) const;
    void selectRow(int row, int component, bool animated);
    // A person's choice by title: selects and tells the delegate.
    bool chooseRow(const std::string &title, int component = 0);
    std::vector<std::string> titles(int component) const;
    AccessibilityTraits accessibilityTraits() const override { return kTraitPicker | kTraitAdjustable; }
    std::vector<std::string> dumpFacts() const override;

private:
    std::weak_ptr<PickerViewDelegate> delegate_;
    std::vector<int> selected_;
};

// Panelry's own string table "Localizable": the key's English text, or the caller's default.
std::string localizedString(const std::string &key, const std::string &defaultValue);

} // namespace Panelry
