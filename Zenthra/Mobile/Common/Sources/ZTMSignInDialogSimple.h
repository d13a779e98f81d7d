// ZTMSignInDialogSimple: the full-screen standard sign-in page, presented modally through the dialog
// base: a logo, an account field, a password field and a row of Cancel and Sign In. The host may give
// a logo, a background colour, an account placeholder and a licence text with its colour (kept and
// answered back, never shown). _Legacy places the controls with fixed frames, _Modern with
// constraints over a tilt-driven parallax background.
// ZTMSimpleTextField: the page's field, drawn on a stretchable background image.
//
// Invariants:
// - Controls are made on first use with the settings of the idiom (pad or phone).
// - The page sets no length limit; Sign In is enabled only while both fields hold text.
// - Main thread only.
#pragma once

#include "ZTMSignInDialog.h"

#include <Panelry/controls.h>
#include <Panelry/text_input.h>

#include <mutex>

class ZTMSimpleTextField : public Panelry::TextField {
public:
    explicit ZTMSimpleTextField(Panelry::Rect frame = {});
    std::string className() const override { return "ZTMSimpleTextField"; }
    const Panelry::ImageRef &background() const { return background_; }
    Panelry::Rect clearButtonRectForBounds(Panelry::Rect bounds) const;
    Panelry::Rect textRectForBounds(Panelry::Rect bounds) const;
    Panelry::Rect editingRectForBounds(Panelry::Rect bounds) const { return textRectForBounds(bounds); }
    Panelry::Rect placeholderRectForBounds(Panelry::Rect bounds) const;

private:
    Panelry::ImageRef background_;
};

class ZTMSignInDialogSimple : public ZTMSignInDialog {
public:
    // A new page in the look of the running system.
    static std::shared_ptr<ZTMSignInDialogSimple> dialog();
    ~ZTMSignInDialogSimple() override;
    std::string className() const override { return "ZTMSignInDialogSimple"; }

    // ---- Host configuration ----
    Panelry::ImageRef logo() const;
    void setLogo(Panelry::ImageRef logo);
    std::string licenseText();
    void setLicenseText(const std::string &text);
    Panelry::Color licenseTextColor();
    void setLicenseTextColor(Panelry::Color color);
    virtual std::optional<Panelry::Color> backgroundColor() const;
    virtual void setBackgroundColor(std::optional<Panelry::Color> color);
    std::optional<std::string> accountNameFieldPlaceholder() const;
    void setAccountNameFieldPlaceholder(std::optional<std::string> placeholder);

    // ---- Controls, made on first use ----
    const std::shared_ptr<Panelry::Button> &loginButton();
    const std::shared_ptr<Panelry::Button> &cancelButton();
    const std::shared_ptr<Panelry::TextField> &accountNameField();
    const std::shared_ptr<Panelry::TextField> &passwordField();
    const std::shared_ptr<Panelry::TextView> &licenseTextField();

    void checkFields();
    void focus();
    void disableControls(bool disable) override;
    using ZTMSignInDialog::onSignIn;
    void onSignIn(Panelry::View *sender) override;
    std::optional<std::string> passwordString() const override;
    std::optional<std::string> userNameString() const override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const;

    void loadView() override;
    void viewWillAppear(bool animated) override;

    // ---- Text fields ----
    bool textFieldShouldBeginEditing(Panelry::TextField &field) override;
    bool textFieldShouldChangeCharacters(Panelry::TextField &field, platform::TextRange range,
                                         const std::string &replacement) override;
    bool textFieldShouldClear(Panelry::TextField &field) override;
    bool textFieldShouldReturn(Panelry::TextField &field) override;

protected:
    ZTMSignInDialogSimple() = default;
    // What both layouts do last when the view is made: the account name, then the observations.
    void finishView();

    // The sizes of the idiom.
    struct Metrics {
        double fieldWidth, fieldHeight, spacing, buttonWidth, buttonHeight, gap, rowWidth, accountTop;
    };
    static Metrics metrics();
    // The host's logo, or the library's own.
    Panelry::ImageRef logoOrDefault() const;

    std::shared_ptr<Panelry::View> backgroudView_;

private:
    std::shared_ptr<Panelry::Button> makeButton(const char *title, const char *phoneImage,
                                                const char *padImage);

    std::shared_ptr<Panelry::Button> loginButton_;
    std::shared_ptr<Panelry::Button> cancelButton_;
    std::shared_ptr<Panelry::TextView> licenseTextField_;
    mutable std::mutex configurationMutex_;
    Panelry::ImageRef logo_;
    std::optional<Panelry::Color> backgroundColor_;
    std::optional<std::string> accountNameFieldPlaceholder_;
};

class ZTMSignInDialogSimple_Legacy : public ZTMSignInDialogSimple {
public:
    ZTMSignInDialogSimple_Legacy() = default;
    std::string className() const override { return "ZTMSignInDialogSimple_Legacy"; }
    void loadView() override;
};

// The container of the modern layout's button row: laid out by constraints only.
class ZTMSignInDialogSimpleModernContainerView : public Panelry::View {
public:
    using Panelry::View::View;
    std::string className() const override { return "ZTMSignInDialogSimpleModernContainerView"; }
    static bool requiresConstraintBasedLayout() { return true; }
};

class ZTMSignInDialogSimple_Modern : public ZTMSignInDialogSimple {
public:
    ZTMSignInDialogSimple_Modern();
    std::string className() const override { return "ZTMSignInDialogSimple_Modern"; }
    float backgroundHorizontalParallaxValue() const { return backgroundHorizontalParallaxValue_; }
    float backgroundVerticalParallaxValue() const { return backgroundVerticalParallaxValue_; }
    const std::shared_ptr<Panelry::View> &backgroudView() const { return backgroudView_; }
    Panelry::ViewRef imageView();
    Panelry::ViewRef buttonsContainerView();

    void setBackgroundColor(std::optional<Panelry::Color> color) override;
    void loadView() override;
    void updateViewConstraints() override;

private:
    void computeParallaxValues();
    void makeBackgroundViewIfNeeded();

    float backgroundHorizontalParallaxValue_ = 0;
    float backgroundVerticalParallaxValue_ = 0;
};
