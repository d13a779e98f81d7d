// Alerts: the alert controller (sheet 0, alert 1; actions of styles default 0, cancel 1,
// destructive 2; text fields) and the older alert view with its delegate and button indexes.
//
// Invariants:
// - Choosing an action dismisses the alert, and its handler runs once the dismissal has ended.
// - An alert view's buttons are indexed in the order added; the cancel button, when given at
//   creation, is index 0. Showing sets alpha to 1 and dismissing sets it to 0 (through setAlpha,
//   so a subclass sees both changes before they happen).
#pragma once

#include <Panelry/text_input.h>
#include <Panelry/view_controller.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Panelry {

enum class AlertStyle { ActionSheet = 0, Alert = 1 };
enum class AlertActionStyle { Default = 0, Cancel = 1, Destructive = 2 };

class AlertAction {
public:
    using Handler = std::function<void(AlertAction &)>;
    static std::shared_ptr<AlertAction> make(std::string title, AlertActionStyle style, Handler handler = {});
    const std::string &title() const { return title_; }
    AlertActionStyle style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    void run();

private:
    std::string title_;
    AlertActionStyle style_ = AlertActionStyle::Default;
    bool enabled_ = true;
    Handler handler_;
};
using AlertActionRef = std::shared_ptr<AlertAction>;

class AlertController : public ViewController {
public:
    static std::shared_ptr<AlertController> make(std::string title, std::string message, AlertStyle style);
    std::string className() const override { return "AlertController"; }

    const std::string &alertTitle() const { return alertTitle_; }
    void setAlertTitle(std::string t) { alertTitle_ = std::move(t); }
    const std::string &message() const { return message_; }
    void setMessage(std::string m) { message_ = std::move(m); }
    AlertStyle preferredStyle() const { return style_; }
    void addAction(AlertActionRef action);
    const std::vector<AlertActionRef> &actions() const { return actions_; }
    AlertActionRef preferredAction() const { return preferred_; }
    void setPreferredAction(AlertActionRef a) { preferred_ = std::move(a); }
    void addTextField(std::function<void(TextField &)> configure = {});
    const std::vector<std::shared_ptr<TextField>> &textFields() const { return textFields_; }
    // A person's choice: false when no enabled action has the title.
    bool chooseAction(const std::string &title);

    void viewDidAppear(bool animated) override;

private:
    std::string alertTitle_;
    std::string message_;
    AlertStyle style_ = AlertStyle::Alert;
    std::vector<AlertActionRef> actions_;
    AlertActionRef preferred_;
    std::vector<std::shared_ptr<TextField>> textFields_;
};

class AlertView;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void clickedButtonAtIndex(AlertView &, int) {}
    virtual void willPresentAlertView(AlertView &) {}
    virtual void didPresentAlertView(AlertView &) {}
    virtual void willDismissWithButtonIndex(AlertView &, int) {}
    virtual void didDismissWithButtonIndex(AlertView &, int) {}
    virtual void alertViewCancel(AlertView &) {}
    virtual bool alertViewShouldEnableFirstOtherButton(AlertView &) { return true; }
};

enum class AlertViewStyle { Default = 0, SecureTextInput = 1, PlainTextInput = 2, LoginAndPasswordInput = 3 };

class AlertView : public View {
public:
    AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
              std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles);
    std::string className() const override { return "AlertView"; }

    const std::string &title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    const std::string &message() const { return message_; }
    void setMessage(std::string m) { message_ = std::move(m); }
    void setDelegate(std::weak_ptr<AlertViewDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }
    int addButtonWithTitle(std::string title);
    int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
    std::string buttonTitleAtIndex(int index) const;
    int cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(int i) { cancelIndex_ = i; }
    int firstOtherButtonIndex() const;
    AlertViewStyle alertViewStyle() const { return style_; }
    void setAlertViewStyle(AlertViewStyle s);
    // The fields of the input style: index 0 the login or text, 1 the password; nullptr otherwise.
    std::shared_ptr<TextField> textFieldAtIndex(int index) const;
    bool isVisible() const { return visible_; }

    void show();
    void dismissWithClickedButtonIndex(int index, bool animated);
    // A person's tap on a button: clicked, then the dismissal.
    bool tapButton(const std::string &title);
    std::vector<std::string> dumpFacts() const override;

    // The alert views on screen, oldest first.
    static std::vector<std::shared_ptr<AlertView>> visibleAlertViews();

private:
    std::string title_;
    std::string message_;
    std::weak_ptr<AlertViewDelegate> delegate_;
    std::vector<std::string> buttons_;
    int cancelIndex_ = -1;
    AlertViewStyle style_ = AlertViewStyle::Default;
    std::vector<std::shared_ptr<TextField>> fields_;
    bool visible_ = false;
};

} // namespace Panelry
