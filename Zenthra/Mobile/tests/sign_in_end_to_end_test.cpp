// The library's own dialogs in the flow, driven headless through the toolkit's driver against the
// sign-on stand-in: the feedback application's set-up (custom appearance, widget at a position, the
// dialog kept after success, Go on the password field, no sign-in control of the host's).
#include "zflow_fixture.h"

#include <ZTMResources.h>
#include <ZTMSignInDialogCustom.h>
#include <ZTMSignInDialogInstall.h>
#include <Zenthra/ZTMZenthraErrors.h>

namespace {

// Overrides just the answers that matter for this set-up; the recording of calls and responses
// comes from RecordingHost.
class FeedbackLikeHost : public RecordingHost {
public:
    // Leaves the dialog in place after a successful sign-in, so the first test has to hide it
    // itself.
    std::optional<bool> zenthraCanHideSignInDialog(ZTMZenthra &) override { return false; }
    std::optional<bool> zenthraUseCustomAppearance(ZTMZenthra &) override { return true; }
    std::optional<Panelry::Point> zenthraWidgetPosition(ZTMZenthra &) override {
        return Panelry::Point{0, 140};
    }
    std::optional<int> zenthraPasswordFieldsReturnKeyType(ZTMZenthra &) override { return 1; }
    // No button is supplied, which leaves the return key in the password field as the way to sign
    // in.
    std::optional<std::any> zenthraSignInButton(ZTMZenthra &) override { return std::nullopt; }
};

class SignInEndToEndTest : public ZFlowTest {
protected:
    void SetUp() override {
        ZFlowTest::SetUp();
        // The makers are process-wide; any left by another test are dropped before the library's
        // own are installed.
        ZTMSignInDialogMakers::setCustomMaker({});
        ZTMSignInDialogMakers::setStandardMaker({});
        ZTMSignInDialogMakers::setAlertStyleMaker({});
        ZTMInstallSignInDialogMakers();
        ZTMLocale::initResources();
        feedbackHost = std::make_shared<FeedbackLikeHost>();
        zenthra->setDelegate(feedbackHost);
        window = std::make_shared<Panelry::Window>(Panelry::Application::shared().screen().bounds());
        // The dialog's widget goes into the view of this controller, so it has to be the window's
        // root for the driver to find the fields.
        window->setRootViewController(feedbackHost->parent);
        window->makeKeyAndVisible();
        Panelry::Application::shared().addWindow(window);
        Panelry::Application::shared().setKeyWindow(window.get());
        driver.pump();
    }
    void TearDown() override {
        // The delegate is taken away before the host behind it is released.
        zenthra->setDelegate(nullptr);
        window.reset();
        feedbackHost.reset();
        ZFlowTest::TearDown();
    }
    // Null when no dialog is showing or when it is of another kind, so the tests assert the result
    // before using it.
    std::shared_ptr<ZTMSignInDialogCustom> shownDialog() {
        return std::dynamic_pointer_cast<ZTMSignInDialogCustom>(controller()->currentSignInDialog());
    }
    // Types the name with a capital letter on purpose: the response is expected to carry "demo".
    // Return is pressed while the password field has the focus. A failed ASSERT leaves this helper
    // but not the calling test.
    void typeCredentials(const std::string &password) {
        ASSERT_TRUE(driver.typeInto(Panelry::Query::tagged(kZTMAccountTextFieldTag), "Demo").ok());
        ASSERT_TRUE(driver.typeInto(Panelry::Query::tagged(kZTMPasswordTextFieldTag), password).ok());
        ASSERT_TRUE(driver.pressReturn().ok());
    }
    // Counts the recorded calls that start with "end ", which mark a finished sign-in. Zero means
    // it is still open.
    size_t endCount() const {
        return static_cast<size_t>(
            std::count_if(feedbackHost->calls.begin(), feedbackHost->calls.end(),
                          [](const std::string &c) { return c.rfind("end ", 0) == 0; }));
    }

    std::shared_ptr<FeedbackLikeHost> feedbackHost;
    std::shared_ptr<Panelry::Window> window;
    Panelry::Driver driver;
};

TEST_F(SignInEndToEndTest, TypedSignInGivesAVerifiedTicketAndTheWidgetStaysDisabledUntilHidden) {
    zenthra->authenticate(request(std::nullopt));
    driver.pump();
    auto dialog = shownDialog();
    ASSERT_TRUE(dialog);
    // superview() gives a plain pointer and view() a shared one, hence the get().
    EXPECT_EQ(dialog->widget()->table()->superview(), feedbackHost->parent->view().get());
    EXPECT_EQ(dialog->widgetPosition(), (Panelry::Point{0, 140}));
    EXPECT_EQ(dialog->widgetPasswordReturnKeyType(), 1);
    std::string dump = driver.dump();
    EXPECT_NE(dump.find("Corvane ID"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Password"), std::string::npos) << dump;

    typeCredentials("demo-password");
    ASSERT_TRUE(pumpUntil([&] { return endCount() >= 1; }));
    ASSERT_EQ(feedbackHost->responses.size(), 1u);
    auto response = feedbackHost->responses[0];
    ASSERT_FALSE(response->error()) << response->error()->description();
    ASSERT_TRUE(response->token());
    EXPECT_TRUE(standin->verifyTicket(*response->token()).ok());
    EXPECT_EQ(response->userName(), "demo");
    // Success does not enable the fields again while the kept dialog is still visible.
    EXPECT_FALSE(dialog->widget()->accountField()->isEnabled());
    EXPECT_FALSE(dialog->widget()->passwordField()->isEnabled());

    // The false result does not mean that the widget stays: after the next pump its table has no
    // superview.
    EXPECT_FALSE(zenthra->hideZenthraSignInDialog());
    driver.pump();
    EXPECT_EQ(dialog->widget()->table()->superview(), nullptr);
}

TEST_F(SignInEndToEndTest, WrongPasswordOffersTheResetSite) {
    zenthra->authenticate(request(std::nullopt));
    driver.pump();
    typeCredentials("wrong");
    // A rejected password shows up as an alert and not as an end call, so that is what the wait
    // looks for.
    ASSERT_TRUE(pumpUntil([] { return !Panelry::AlertView::visibleAlertViews().empty(); }));
    auto alert = Panelry::AlertView::visibleAlertViews().front();
    EXPECT_EQ(alert->message(), "Your Corvane ID or password was entered incorrectly.");
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "Dorvask…");
    EXPECT_EQ(alert->buttonTitleAtIndex(1), "OK");
    // The first button opens the link that the settings give for the production realm, in the
    // system's browser list and not inside the dialog.
    ASSERT_TRUE(driver.tap("Dorvask…").ok());
    ASSERT_EQ(Panelry::Application::shared().openedURLs().size(), 1u);
    EXPECT_EQ(Panelry::Application::shared().openedURLs()[0],
              controller()->settings()->dorvaskLinkForRealm(std::string(testing_signon::kProductionRealm)));
    // The flow is still open after the alert: no end call was made, the dialog is there, and the
    // password field is enabled for another try.
    EXPECT_EQ(endCount(), 0u);
    auto dialog = shownDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->widget()->passwordField()->isEnabled());
}

} // namespace
