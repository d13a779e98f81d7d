/*
 * Checks the page-style sign-in dialog in its legacy and modern looks: focus and enabling rules,
 * host texts, rotation, and the geometry on phone and pad screens. showPage() builds a page, gives
 * it the delegate and the shared request, presents it on the host and pumps the driver; other
 * tests build a page by hand so that they can set it up first or read its frames without showing
 * it. Screen size and system look are shared settings, changed through setScreen() and setModern()
 * before the values that depend on them are read. Legacy frames are compared with fixed numbers,
 * modern ones with the distances between neighbouring views.
 */
#include "ztm_ui_fixture.h"

#include <ZTMResources.h>
#include <ZTMSignInDialogSimple.h>

#include <Panelry/controls.h>

#include <cmath>

namespace {

class SimplePageTest : public ZTMUITest {
protected:
    void SetUp() override {
        ZTMUITest::SetUp();
        // Runs before any page is made, since the tests go by the page's texts, such as the "Sign
        // In" title the driver taps.
        ZTMLocale::initResources();
        request = ZTMRequest::externalAuthenticationRequest();
    }
    void TearDown() override {
        // The page goes before the base fixture it was presented in.
        page.reset();
        ZTMUITest::TearDown();
    }
    // Uses the legacy look unless a test names another. The request is reused between calls, so
    // leaving out the user name also clears one set earlier.
    template <typename Variant = ZTMSignInDialogSimple_Legacy>
    void showPage(std::optional<std::string> userName = std::nullopt) {
        request->setUserName(userName);
        page = std::make_shared<Variant>();
        page->setDelegate(delegate);
        page->setRequest(request);
        page->showWithParentViewController(host, false);
        driver.pump();
    }
    // A view's frame in the page's coordinates.
    Panelry::Rect inPage(const Panelry::ViewRef &v) const {
        // A frame is relative to the view's superview, so the conversion starts there. The view
        // must already be in the page's hierarchy, or there is no superview to ask.
        return v->superview()->convertRectToView(v->frame(), page->view().get());
    }

    ZTMExternalAuthenticationRequestRef request;
    std::shared_ptr<ZTMSignInDialogSimple> page;
};

TEST_F(SimplePageTest, FocusFollowsTheRequestAndSignInWaitsForBothFields) {
    showPage();
    EXPECT_EQ(host->presentedViewController(), page);
    // Without a user name the focus starts in the account field, which is where the driver's
    // typing goes.
    EXPECT_TRUE(page->accountNameField()->isFirstResponder());
    EXPECT_FALSE(page->loginButton()->isEnabled());
    ASSERT_TRUE(driver.type("Jane").ok());
    // One filled field is not enough; the button waits for the password too.
    EXPECT_FALSE(page->loginButton()->isEnabled());
    page->passwordField()->becomeFirstResponder();
    ASSERT_TRUE(driver.type("pw").ok());
    EXPECT_TRUE(page->loginButton()->isEnabled());
    ASSERT_TRUE(driver.tap("Sign In").ok());
    EXPECT_EQ(delegate->events.back(), "signIn jane pw");

    // The first page is dismissed before showPage() replaces it. With a known user name the second
    // page starts in the password field.
    page->hideWithParentViewController(host, false);
    driver.pump();
    showPage("jane");
    EXPECT_EQ(page->accountNameField()->text(), "jane");
    EXPECT_TRUE(page->passwordField()->isFirstResponder());
}

TEST_F(SimplePageTest, DisabledControlsTakeNothingAndEnablingRefocuses) {
    showPage("jane");
    page->disableControls(true);
    // Disabled fields refuse text even when it is inserted directly, and the driver cannot tap
    // Cancel, so no cancel event goes out.
    EXPECT_FALSE(page->accountNameField()->insertText("x"));
    EXPECT_FALSE(page->passwordField()->insertText("x"));
    EXPECT_FALSE(driver.tap("Cancel").ok());
    EXPECT_EQ(std::count(delegate->events.begin(), delegate->events.end(), "cancel"), 0);
    page->disableControls(false);
    // The account is already filled with "jane", and enabling puts the focus back into the
    // password field.
    EXPECT_TRUE(page->passwordField()->isFirstResponder());
    ASSERT_TRUE(driver.tap("Cancel").ok());
    EXPECT_EQ(delegate->events.back(), "cancel");
}

TEST_F(SimplePageTest, ReturnWithAnEmptyAccountKeepsTheKeyboardAndAnyPasswordLengthIsTaken) {
    showPage();
    page->passwordField()->becomeFirstResponder();
    ASSERT_TRUE(driver.type(std::string(100, 'p')).ok());
    EXPECT_EQ(page->passwordField()->text().size(), 100u);
    // The key press itself succeeds, but with an empty account it neither signs in nor gives up
    // the focus.
    ASSERT_TRUE(driver.pressReturn().ok());
    EXPECT_TRUE(page->passwordField()->isFirstResponder());
    EXPECT_TRUE(delegate->events.empty() || delegate->events.back().rfind("signIn", 0) != 0);
    page->accountNameField()->becomeFirstResponder();
    ASSERT_TRUE(driver.type("jane").ok());
    // Return in the account field moves on to the password. It takes the second press, in the
    // password field, to sign in, with all 100 characters passed on.
    ASSERT_TRUE(driver.pressReturn().ok());
    EXPECT_TRUE(page->passwordField()->isFirstResponder());
    ASSERT_TRUE(driver.pressReturn().ok());
    EXPECT_EQ(delegate->events.back(), "signIn jane " + std::string(100, 'p'));
}

TEST_F(SimplePageTest, HostTextsAndRotation) {
    // Built by hand because the host's texts have to be set before the page is shown, which
    // showPage() leaves no room for.
    page = std::make_shared<ZTMSignInDialogSimple_Legacy>();
    page->setLicenseText("Licence terms");
    page->setAccountNameFieldPlaceholder("you@example.com");
    page->setRequest(request);
    EXPECT_EQ(page->licenseText(), "Licence terms");
    EXPECT_EQ(page->accountNameField()->placeholder(), "you@example.com");
    EXPECT_EQ(page->passwordField()->placeholder(), "Password");
    page->showWithParentViewController(host, false);
    driver.pump();
    // The legacy page stores the licence text and returns it, but does not show it on screen.
    EXPECT_EQ(driver.dump().find("Licence terms"), std::string::npos);
    EXPECT_EQ(page->licenseTextField()->font(), Panelry::Font::named("Arial", 14));
    // Both fields centre their content; the return key works on an empty password.
    const std::string screen = driver.dump();
    size_t centred = 0;
    // Each search starts one character after the last hit, so every occurrence is counted once;
    // the screen dump is printed if the total is not 2.
    for (size_t at = screen.find("valign=center"); at != std::string::npos;
         at = screen.find("valign=center", at + 1))
        ++centred;
    EXPECT_EQ(centred, 2u) << screen;
    EXPECT_FALSE(page->passwordField()->enablesReturnKeyAutomatically());
    EXPECT_FALSE(page->shouldAutorotateToInterfaceOrientation(3));
    EXPECT_TRUE(page->shouldAutorotateToInterfaceOrientation(2));
    auto plain = std::make_shared<ZTMSignInDialogSimple_Legacy>();
    // A placeholder given to one page does not carry over to another, which starts with the
    // default.
    EXPECT_EQ(plain->accountNameField()->placeholder(), "Corvane ID");
    // The page was made while the screen was a phone's, yet it answers for the pad, so the idiom
    // is read when the question is asked.
    setScreen(Panelry::UserInterfaceIdiom::Pad, 768, 1024);
    EXPECT_TRUE(plain->shouldAutorotateToInterfaceOrientation(4));
}

TEST_F(SimplePageTest, LegacyFramesOnPhoneAndPad) {
    struct Case {
        Panelry::UserInterfaceIdiom idiom;
        double width, height;
        Panelry::Rect account, password, row;
        // Measured inside the button row, unlike the other frames in this struct.
        double signInX;
    };
    // The vertical steps are field height plus gap: 75 + 33 + 25 = 133 on the phone and 118 + 43 +
    // 34 = 195 on the pad. Rows are centred on whole points: (320 - 171) / 2 = 74.5 is expected as
    // 74, and (768 - 222) / 2 gives 273.
    const Case cases[] = {
        {Panelry::UserInterfaceIdiom::Phone, 320, 480, Panelry::Rect::make(20, 75, 280, 33),
         Panelry::Rect::make(20, 133, 280, 33), Panelry::Rect::make(74, 191, 171, 30), 93},
        {Panelry::UserInterfaceIdiom::Pad, 768, 1024, Panelry::Rect::make(210, 118, 348, 43),
         Panelry::Rect::make(210, 195, 348, 43), Panelry::Rect::make(273, 272, 222, 38), 121},
    };
    for (const auto &c : cases) {
        setScreen(c.idiom, c.width, c.height);
        auto legacy = std::make_shared<ZTMSignInDialogSimple_Legacy>();
        legacy->setRequest(request);
        // Called for its effect: it builds the page without presenting it, so that the frames can
        // be read.
        legacy->view();
        EXPECT_EQ(legacy->accountNameField()->frame(), c.account);
        EXPECT_EQ(legacy->passwordField()->frame(), c.password);
        EXPECT_EQ(legacy->loginButton()->superview()->frame(), c.row);
        EXPECT_EQ(legacy->loginButton()->frame().minX(), c.signInX);
        EXPECT_EQ(legacy->cancelButton()->frame().minX(), 0);
        EXPECT_EQ(legacy->accountNameField()->autoresizingMask(), 37u);
        EXPECT_EQ(legacy->view()->backgroundColor(), Panelry::Color::whiteColor());
    }
}

TEST_F(SimplePageTest, LegacyHostLogoSitsFivePointsDownCentredUnrounded) {
    auto logo = Panelry::Image::blank({101, 40});
    auto legacy = std::make_shared<ZTMSignInDialogSimple_Legacy>();
    legacy->setLogo(logo);
    legacy->setBackgroundColor(Panelry::Color::black());
    legacy->setRequest(request);
    auto logoView = std::dynamic_pointer_cast<Panelry::ImageView>(legacy->view()->subviews().at(0));
    ASSERT_TRUE(logoView);
    EXPECT_EQ(logoView->image(), logo);
    // The left edge is (320 - 101) / 2 = 109.5. The half point is kept here, whereas the button
    // row drops it.
    EXPECT_EQ(logoView->frame(), Panelry::Rect::make(109.5, 5, 101, 40));
    EXPECT_EQ(legacy->view()->backgroundColor(), Panelry::Color::black());
}

TEST_F(SimplePageTest, ModernLayoutFollowsTheSolvedConstraints) {
    struct Case {
        Panelry::UserInterfaceIdiom idiom;
        double width, height, spacing, fieldHeight, buttonWidth;
    };
    const Case cases[] = {
        {Panelry::UserInterfaceIdiom::Phone, 320, 480, 25, 33, 78},
        {Panelry::UserInterfaceIdiom::Pad, 768, 1024, 34, 43, 101},
    };
    for (const auto &c : cases) {
        setScreen(c.idiom, c.width, c.height);
        // Window and host view are resized along with the screen, so the page is laid out at the
        // size of the case.
        window->setFrame(Panelry::Rect::make(0, 0, c.width, c.height));
        host->view()->setFrame(Panelry::Rect::make(0, 0, c.width, c.height));
        showPage<ZTMSignInDialogSimple_Modern>();
        auto modern = std::static_pointer_cast<ZTMSignInDialogSimple_Modern>(page);
        // The constraints must be solved before any frame is read.
        page->layoutViewIfNeeded();
        Panelry::Rect logo = inPage(modern->imageView());
        Panelry::Rect account = inPage(page->accountNameField());
        Panelry::Rect password = inPage(page->passwordField());
        Panelry::Rect row = inPage(modern->buttonsContainerView());
        EXPECT_EQ(logo.minY(), c.spacing);
        EXPECT_EQ(logo.midX(), c.width / 2);
        // The positions form a chain from the logo down, each view one spacing below the one
        // before, so a wrong distance shows up at the view where it occurs.
        EXPECT_EQ(account.minY(), logo.maxY() + c.spacing);
        EXPECT_EQ(account.height(), c.fieldHeight);
        EXPECT_EQ(account.midX(), c.width / 2);
        EXPECT_EQ(password.minY(), account.maxY() + c.spacing);
        EXPECT_EQ(password.size, account.size);
        EXPECT_EQ(row.minY(), password.maxY() + c.spacing);
        EXPECT_EQ(row.midX(), c.width / 2);
        EXPECT_EQ(page->cancelButton()->frame().width(), c.buttonWidth);
        EXPECT_EQ(page->loginButton()->frame().width(), c.buttonWidth);
        // The buttons are 8 points apart, which puts the sign-in button at 78 + 8 = 86 on the
        // phone and 101 + 8 = 109 on the pad.
        EXPECT_EQ(page->loginButton()->frame().minX(), c.buttonWidth + 8);
        // Dismissed before the next pass resizes the host and presents another page.
        page->hideWithParentViewController(host, false);
        driver.pump();
    }
}

TEST_F(SimplePageTest, ParallaxFollowsTheScreenAndABackgroundColourWaitsForTheView) {
    setScreen(Panelry::UserInterfaceIdiom::Phone, 320, 568);
    auto modern = std::make_shared<ZTMSignInDialogSimple_Modern>();
    EXPECT_EQ(modern->backgroundHorizontalParallaxValue(), 20);
    // The values match a sixteenth of the screen's sides: 320 / 16 = 20, 568 / 16 = 35.5, and 480
    // / 16 = 30 on the shorter screen.
    EXPECT_FLOAT_EQ(modern->backgroundVerticalParallaxValue(), 35.5f);
    setScreen(Panelry::UserInterfaceIdiom::Phone, 320, 480);
    EXPECT_EQ(std::make_shared<ZTMSignInDialogSimple_Modern>()->backgroundVerticalParallaxValue(), 30);

    auto colour = Panelry::Color::rgba(0.1, 0.2, 0.3);
    modern->setBackgroundColor(colour);
    EXPECT_EQ(modern->backgroundColor(), colour);
    // The colour can be read back at once, but there is no background view to carry it until
    // view() builds one.
    EXPECT_EQ(modern->backgroudView(), nullptr);
    modern->setRequest(request);
    modern->view();
    ASSERT_TRUE(modern->backgroudView());
    EXPECT_EQ(modern->backgroudView()->backgroundColor(), colour);
    // The view reaches past the screen by the parallax values on each side: 320 + 2 * 20 = 360 and
    // 480 + 2 * 30 = 540. It uses 30 although the page was made on the taller screen.
    EXPECT_EQ(modern->backgroudView()->frame(), Panelry::Rect::make(-20, -30, 360, 540));
    ASSERT_EQ(modern->backgroudView()->motionEffects().size(), 1u);
    // The movement ranges equal those margins, so the shifted background still covers the screen.
    EXPECT_EQ(modern->backgroudView()->motionEffects()[0],
              (Panelry::MotionEffectGroup{{"center.x", 0, -20, 20}, {"center.y", 1, 30, -30}}));
    modern->layoutViewIfNeeded();
    // A layout pass must not pull the oversized background back to the page's bounds.
    EXPECT_EQ(modern->backgroudView()->frame(), Panelry::Rect::make(-20, -30, 360, 540));
}

TEST_F(SimplePageTest, PageChoosesItsLookByTheSystemAndItsFieldsDrawOnTheirImage) {
    // dialog() picks the class when it is called, so the look has to be set first.
    setModern(true);
    EXPECT_TRUE(std::dynamic_pointer_cast<ZTMSignInDialogSimple_Modern>(ZTMSignInDialogSimple::dialog()));
    setModern(false);
    auto legacy = ZTMSignInDialogSimple::dialog();
    EXPECT_TRUE(std::dynamic_pointer_cast<ZTMSignInDialogSimple_Legacy>(legacy));
    auto field = std::dynamic_pointer_cast<ZTMSimpleTextField>(legacy->accountNameField());
    ASSERT_TRUE(field);
    Panelry::Rect bounds = Panelry::Rect::make(0, 0, 280, 33);
    EXPECT_EQ(field->textRectForBounds(bounds).origin, (Panelry::Point{7, 2}));
    // Two points are taken off at top and bottom, 33 - 4 = 29. The placeholder starts 2 points
    // further right than the text, at 9 instead of 7.
    EXPECT_EQ(field->textRectForBounds(bounds).height(), 29);
    EXPECT_EQ(field->placeholderRectForBounds(bounds).minX(), 9);
    ASSERT_TRUE(field->background());
    EXPECT_EQ(field->background()->leftCapWidth(), 3);
}

} // namespace
