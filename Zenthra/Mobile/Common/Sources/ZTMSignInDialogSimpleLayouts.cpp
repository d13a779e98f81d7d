// The two layouts of the standard sign-in page: fixed frames with autoresizing on older systems,
// constraints over a parallax background on newer ones.
#include "ZTMSignInDialogSimple.h"

#include "ZTMDialogSupport.h"

#include <Panelry/application.h>
#include <Panelry/layout.h>

#include <cmath>

namespace {

constexpr unsigned kFlexibleLeftRightAndBottom = 37;
// The logo and the button row are not kept in members. imageView() and buttonsContainerView() find
// them by these tags, so the two must differ from each other and from other tags on the page.
constexpr int kLogoTag = 1024;
constexpr int kButtonsContainerTag = 1025;
constexpr double kParallaxAmplitude = 20;

} // namespace

// ---- Older systems ----

void ZTMSignInDialogSimple_Legacy::loadView() {
    // The base call sets the page view, so it has to come before view() is used.
    ZTMSignInDialogSimple::loadView();
    auto &page = view();
    Metrics m = metrics();
    double width = ZTMDialogSupport::applicationFrame().width();
    page->setBackgroundColor(backgroundColor().value_or(Panelry::Color::whiteColor()));

    auto logoView = Panelry::ImageView::make(logoOrDefault());
    // logoOrDefault() can come back empty when the image resource is not found; the size is then
    // zero and the image is not dereferenced.
    Panelry::Size size = logoView->image() ? logoView->image()->size() : Panelry::Size{};
    // A host logo sits 5 below the top edge. The default logo is centred in the space above the
    // account field: with accountTop 75 and a height of 40 it starts at floor(17.5) = 17.
    if (logo())
        logoView->setFrame(Panelry::Rect::make((width - size.width) * 0.5, 5, size.width, size.height));
    else
        logoView->setFrame(Panelry::Rect::make(std::floor((width - size.width) * 0.5),
                                               std::floor((m.accountTop - size.height) * 0.5), size.width,
                                               size.height));
    logoView->setAutoresizingMask(kFlexibleLeftRightAndBottom);
    page->addSubview(logoView);

    // Rounding down keeps the fields on whole coordinates: a width of 375 with fields of 280 gives
    // 47, not 47.5.
    double fieldX = std::floor((width - m.fieldWidth) * 0.5);
    auto &account = accountNameField();
    account->setFrame(Panelry::Rect::make(fieldX, m.accountTop, m.fieldWidth, m.fieldHeight));
    account->setAutoresizingMask(kFlexibleLeftRightAndBottom);
    page->addSubview(account);
    auto &password = passwordField();
    // Each row starts below the one before plus the spacing. With the phone sizes the account
    // field covers 75 to 108, the password field 133 to 166 and the button row 191 to 221.
    password->setFrame(
        Panelry::Rect::make(fieldX, m.accountTop + m.fieldHeight + m.spacing, m.fieldWidth, m.fieldHeight));
    password->setAutoresizingMask(kFlexibleLeftRightAndBottom);
    page->addSubview(password);

    auto row = Panelry::View::make(Panelry::Rect::make(std::floor((width - m.rowWidth) * 0.5),
                                                       m.accountTop + 2 * m.fieldHeight + 2 * m.spacing,
                                                       m.rowWidth, m.buttonHeight));
    row->setAutoresizingMask(kFlexibleLeftRightAndBottom);
    auto &cancel = cancelButton();
    auto &login = loginButton();
    cancel->setAutoresizingMask(kFlexibleLeftRightAndBottom);
    login->setAutoresizingMask(kFlexibleLeftRightAndBottom);
    // Subtracting the current minX makes the result independent of where the button stood. On a
    // phone it lands at 78 + 15 = 93 and ends at 171, the right edge of the row.
    login->setFrame(login->frame().offsetBy(m.buttonWidth + m.gap - login->frame().minX(), 0));
    row->addSubview(cancel);
    row->addSubview(login);
    page->addSubview(row);
    // Runs last, so the name is filled in and observing starts once all controls are in place.
    finishView();
}

// ---- Newer systems ----

ZTMSignInDialogSimple_Modern::ZTMSignInDialogSimple_Modern() { computeParallaxValues(); }

// The vertical value grows with the screen's proportions: a screen of 320 by 480 gives 20 across
// and 20 * 1.5 = 30 down. A width of zero gives 0 instead of a division by zero.
void ZTMSignInDialogSimple_Modern::computeParallaxValues() {
    Panelry::Rect screen = Panelry::Application::shared().screen().bounds();
    backgroundHorizontalParallaxValue_ = static_cast<float>(kParallaxAmplitude);
    backgroundVerticalParallaxValue_ =
        screen.width() > 0 ? static_cast<float>(kParallaxAmplitude * (screen.height() / screen.width())) : 0;
}

void ZTMSignInDialogSimple_Modern::setBackgroundColor(std::optional<Panelry::Color> color) {
    if (color == backgroundColor())
        return;
    // The colour is stored first because makeBackgroundViewIfNeeded() reads it back. On a page
    // that is not loaded no view is made, and loadView() picks up the stored colour later.
    ZTMSignInDialogSimple::setBackgroundColor(color);
    makeBackgroundViewIfNeeded();
    if (backgroudView_)
        backgroudView_->setBackgroundColor(color);
}

void ZTMSignInDialogSimple_Modern::makeBackgroundViewIfNeeded() {
    // Needs the page's frame, so it does nothing before the page is loaded; the second test keeps
    // the background to a single view with a single motion effect.
    if (!isViewLoaded() || backgroudView_)
        return;
    computeParallaxValues();
    double h = backgroundHorizontalParallaxValue_;
    double v = backgroundVerticalParallaxValue_;
    Panelry::Rect page = view()->frame();
    // The view overhangs the page on each side by the full travel of the motion, so a shift
    // uncovers no edge. A page of 320 by 480 with travels of 20 and 30 gives a view of 360 by 540
    // starting at -20, -30.
    backgroudView_ = Panelry::View::make(
        Panelry::Rect::make(page.minX() - h, page.minY() - v, page.width() + 2 * h, page.height() + 2 * v));
    backgroudView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    view()->addSubview(backgroudView_);
    backgroudView_->setBackgroundColor(backgroundColor().value_or(Panelry::Color::whiteColor()));
    // The vertical effect runs the other way round.
    backgroudView_->addMotionEffect({{"center.x", 0, -h, h}, {"center.y", 1, v, -v}});
}

Panelry::ViewRef ZTMSignInDialogSimple_Modern::imageView() { return view()->viewWithTag(kLogoTag); }

Panelry::ViewRef ZTMSignInDialogSimple_Modern::buttonsContainerView() {
    return view()->viewWithTag(kButtonsContainerTag);
}

void ZTMSignInDialogSimple_Modern::loadView() {
    ZTMSignInDialogSimple::loadView();
    auto &page = view();
    Metrics m = metrics();
    // Added before the logo, fields and buttons so that it lies behind them.
    makeBackgroundViewIfNeeded();
    auto logoView = Panelry::ImageView::make(logoOrDefault());
    logoView->setTag(kLogoTag);
    // Turned off here and for the controls below, as constraints derived from their frames would
    // compete with those of updateViewConstraints().
    logoView->setTranslatesAutoresizingMaskIntoConstraints(false);
    page->addSubview(logoView);
    for (const auto &field : {accountNameField(), passwordField()}) {
        field->setTranslatesAutoresizingMaskIntoConstraints(false);
        page->addSubview(field);
    }
    auto container = std::make_shared<ZTMSignInDialogSimpleModernContainerView>(
        Panelry::Rect::make(0, 0, m.rowWidth, m.buttonHeight));
    container->setTag(kButtonsContainerTag);
    container->setTranslatesAutoresizingMaskIntoConstraints(false);
    for (const auto &button : {cancelButton(), loginButton()}) {
        button->setTranslatesAutoresizingMaskIntoConstraints(false);
        container->addSubview(button);
    }
    page->addSubview(container);
    finishView();
}

void ZTMSignInDialogSimple_Modern::updateViewConstraints() {
    auto &page = view();
    // This method can run more than once; clearing first keeps old constraints from piling up
    // beside the new ones.
    page->removeAllConstraints();
    bool pad = ZTMDialogSupport::isPad();
    // These repeat the numbers of ZTMSignInDialogSimple::metrics(), which still sizes the frames,
    // so a change must be made in both places.
    const std::map<std::string, double> metrics = {
        {"BUTTONS_CONTAINER_WIDTH", pad ? 222 : 171},
        {"BUTTON_HEIGHT", pad ? 38 : 30},
        {"BUTTON_WIDTH", pad ? 101 : 78},
        {"BUTTONS_VERTICAL_SPACING", pad ? 34 : 25},
        {"TEXT_FIELD_HEIGHT", pad ? 43 : 33},
        {"TEXT_FIELD_WIDTH", pad ? 348 : 280},
    };
    // The keys are the names used in the format strings below and must match them exactly.
    std::map<std::string, Panelry::ViewRef> views = {
        {"imageView", imageView()},
        {"buttonsContainerView", buttonsContainerView()},
        {"_accountNameField", accountNameField()},
        {"_passwordField", passwordField()},
        {"_cancelButton", cancelButton()},
        {"_loginButton", loginButton()},
    };
    if (backgroudView_)
        views["_backgroudView"] = backgroudView_;
    auto add = [&](const std::string &format, const std::map<std::string, double> &m) {
        page->addConstraints(Panelry::constraintsWithVisualFormat(format, m, views));
    };
    auto centreX = [&](const Panelry::ViewRef &item) {
        if (item)
            page->addConstraint(Panelry::LayoutConstraint::make(item, Panelry::LayoutAttribute::CenterX,
                                                                Panelry::LayoutRelation::Equal, page,
                                                                Panelry::LayoutAttribute::CenterX, 1, 0));
    };
    if (views["imageView"]) {
        centreX(views["imageView"]);
        add("V:|-BUTTONS_VERTICAL_SPACING-[imageView]", metrics);
        // This chain fixes the account field's top and height; the password field then copies its
        // size from the account field.
        add("V:[imageView]-BUTTONS_VERTICAL_SPACING-[_accountNameField(==TEXT_FIELD_HEIGHT)]", metrics);
    }
    centreX(views["_accountNameField"]);
    add("H:[_accountNameField(==TEXT_FIELD_WIDTH)]", metrics);
    centreX(views["_passwordField"]);
    add("V:[_accountNameField]-BUTTONS_VERTICAL_SPACING-[_passwordField(==_accountNameField)]", metrics);
    add("H:[_passwordField(==_accountNameField)]", metrics);
    if (views["buttonsContainerView"]) {
        centreX(views["buttonsContainerView"]);
        add("H:[buttonsContainerView(==BUTTONS_CONTAINER_WIDTH)]", metrics);
        add("V:[_passwordField]-BUTTONS_VERTICAL_SPACING-[buttonsContainerView(==BUTTON_HEIGHT)]", metrics);
        // The buttons sit inside the container, but their constraints are added to the page as a
        // common ancestor, so the clearing above covers them too.
        add("H:|[_cancelButton(==BUTTON_WIDTH)]-[_loginButton(==_cancelButton)]", metrics);
    }
    if (backgroudView_) {
        // Negative distances push the edges outward: a travel of 20 puts the left edge at -20 and
        // the right edge 20 beyond the page, the same overhang as the frame made in
        // makeBackgroundViewIfNeeded().
        const std::map<std::string, double> parallax = {
            {"backgroundHorizontalParallaxValue", -backgroundHorizontalParallaxValue_},
            {"backgroundVerticalParallaxValue", -backgroundVerticalParallaxValue_},
        };
        add("V:|-backgroundVerticalParallaxValue-[_backgroudView]-backgroundVerticalParallaxValue-|",
            parallax);
        add("H:|-backgroundHorizontalParallaxValue-[_backgroudView]-backgroundHorizontalParallaxValue-|",
            parallax);
    }
    ZTMSignInDialogSimple::updateViewConstraints();
}
