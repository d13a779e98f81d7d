// A small program on the toolkit, driven over the driver socket by the remote-driving test: a
// sign-in form whose button shows a welcome alert; its OK action writes the greeting.
#include <Panelry/alert.h>
#include <Panelry/application.h>
#include <Panelry/text_input.h>

#include <memory>

using namespace Panelry;

namespace {

// Builds the form once its view loads. A tap on the button leads to askToConfirm(), and the
// alert's OK action then changes the status label. The identifiers and the tag give a driver
// handles that do not depend on the visible text.
class SignIn : public ViewController {
public:
    void viewDidLoad() override {
        status_ = Label::make("Signed out");
        status_->setAccessibilityIdentifier("status");
        account_ = std::make_shared<TextField>(Rect::make(20, 100, 300, 30));
        account_->setAccessibilityIdentifier("account");
        account_->setTag(7);
        account_->setPlaceholder("Account");
        auto button = Button::make(ButtonType::System, "Sign In");
        // The button ends up in this controller's view, so a strong capture would make a cycle
        // that is never freed. weak_from_this() needs a controller owned by a shared_ptr, as
        // Delegate makes it, and it yields the base type, hence the cast in the handler.
        std::weak_ptr<ViewController> weak = weak_from_this();
        button->addTarget(
            [weak](Control &) {
                auto self = std::static_pointer_cast<SignIn>(weak.lock());
                if (self)
                    self->askToConfirm();
            },
            kEventTouchUpInside);
        for (const ViewRef &v : std::vector<ViewRef>{status_, account_, button})
            view()->addSubview(v);
    }

private:
    void askToConfirm() {
        // Copied when the button is tapped, so the alert and the later greeting show the same name
        // even if the field changes in between.
        std::string name = account_->text();
        auto alert = AlertController::make("Welcome " + name, "", AlertStyle::Alert);
        std::weak_ptr<Label> status = status_;
        alert->addAction(AlertAction::make("OK", AlertActionStyle::Default, [status, name](AlertAction &) {
            if (auto s = status.lock())
                s->setText("Signed in as " + name);
        }));
        presentViewController(alert, true);
    }

    std::shared_ptr<Label> status_;
    std::shared_ptr<TextField> account_;
};

// Owns the window for the life of the application; window() answers null until didFinishLaunching
// has run.
class Delegate : public ApplicationDelegate {
public:
    bool didFinishLaunching(Application &, const platform::Value::Dictionary &) override {
        window_ = std::make_shared<Window>();
        window_->setRootViewController(std::make_shared<SignIn>());
        window_->makeKeyAndVisible();
        return true;
    }
    std::shared_ptr<Window> window() override { return window_; }

private:
    std::shared_ptr<Window> window_;
};

} // namespace

int main(int argc, char **argv) {
    return applicationMain(argc, argv, [] { return std::make_shared<Delegate>(); });
}
