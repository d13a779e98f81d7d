// The login screens against both stand-ins: the screen fixture (device root, portal stand-in, data
// controller) plus the sign-on stand-in installed into the device root with an account for the
// portal's participant in the application's realm, the library's own dialogs, the login scenes in a
// storyboard, and a root that records the three unwinds the flow performs.
#pragma once

#include <PlumoraUI/testing/PLRUITestFixture.h>

#include "login/PLRLoginFlowViewController.h"
#include "login/PLRLoginScenes.h"
#include "login/PLRLoginViewController.h"

#include <Zenthra/ZTMSignInFieldTags.h>
#include <Zenthra/ZTMZenthra.h>
#include <Zenthra/testing.h>

#include <testing/log_capture.h>
#include <testing/signon/standin.h>

#include <Panelry/alert.h>
#include <Panelry/containers.h>
#include <Panelry/event_log.h>

#include <dispatch/run_loop.h>

#include <memory>
#include <string>
#include <vector>

namespace plr_login_test {

inline constexpr const char *kPassword = "correct-horse-battery";

// What the root split view is to the flow here: it presents the flow and records each unwind.
class RecordingRoot : public Panelry::ViewController {
public:
    RecordingRoot() {
        for (const char *identifier :
             {"PLRUnwindLoginFlow", "PLRUnwindToNonParticipant", "PLRUnwindToOutdatedVersion"})
            addUnwindAction(identifier, [this, identifier](Panelry::StoryboardSegue &) {
                unwinds.push_back(identifier);
            });
    }
    std::string className() const override { return "RecordingRoot"; }
    std::vector<std::string> unwinds;
};

class LoginFixture : public plr_ui_test::PLRUIFixture {
protected:
    void SetUp() override {
        PLRUIFixture::SetUp();
        platform::UserDefaults::standard().setInteger(PLRLogLevelKey, 4);
        signon = testing_signon::Standin::start();
        ASSERT_TRUE(signon->installIntoDeviceRoot().ok());
        signon->addAccount(
            {portal->participant().userName, PLRSharedConstants::DSAuthRequestRealm(), kPassword, 2000001});
        signon->addApplication({PLRVConstants::DSAuthAppID(), PLRVConstants::DSAuthAppKey()});
        ZTMZenthra::resetSharedInstanceForTesting();
        Zenthra::testkit::useLibraryDialogs();
        ZTMZenthra::sharedInstance()->setIsUsingLocalTestEndPoint(true);
        storyboard = Panelry::Storyboard::make("Main");
        PLRRegisterLoginScenes(*storyboard);
        root = std::make_shared<RecordingRoot>();
        show(root);
    }
    void TearDown() override {
        // Nothing here presents over a transition or unwinds to nowhere.
        EXPECT_EQ(Panelry::events::entriesOf("presentation refused"), std::vector<std::string>{});
        EXPECT_EQ(Panelry::events::entriesOf("unwind refused"), std::vector<std::string>{});
        ZTMZenthra::sharedInstance()->setDelegate(nullptr);
        for (const auto &alert : Panelry::AlertView::visibleAlertViews())
            alert->setDelegate({});
        ZTMZenthra::resetSharedInstanceForTesting();
        platform::Queue::runUntilIdle();
        Zenthra::testkit::clearDialogMakers();
        flow.reset();
        root.reset();
        storyboard.reset();
        signon.reset();
        PLRUIFixture::TearDown();
    }

    // Serves the main queue and the main run loop (the library's replies arrive as its sources)
    // until `done` holds; false after a generous bound (a hang, not a race).
    static bool pumpUntil(const std::function<bool()> &done) {
        for (int pass = 0; pass < 3000 && !done(); ++pass) {
            platform::Queue::runUntilIdle();
            if (!done())
                platform::RunLoop::current().runInMode(platform::RunLoop::kDefaultMode,
                                                       std::chrono::milliseconds(20), true);
        }
        return done();
    }

    // Presents the login flow from the recording root, as the root split view does.
    void presentFlow(uint64_t pendingUI) {
        flow = std::dynamic_pointer_cast<PLRLoginFlowViewController>(
            storyboard->instantiateViewControllerWithIdentifier(PLRLoginFlowSceneIdentifier));
        ASSERT_TRUE(flow);
        flow->setPendingUI(pendingUI);
        root->presentViewController(flow, true);
        driver.pump();
    }
    std::shared_ptr<PLRLoginViewController> signInScreen() const {
        return flow ? std::dynamic_pointer_cast<PLRLoginViewController>(flow->viewControllers().front())
                    : nullptr;
    }
    static std::shared_ptr<const void> dialog() { return Zenthra::testkit::shownSignInDialog(); }
    // The user name of the request the shown dialog serves (none: no dialog or no name).
    static std::optional<std::string> requestedUserName() { return Zenthra::testkit::shownDialogUserName(); }

    void typeCredentials(const std::string &password) {
        auto account = std::dynamic_pointer_cast<Panelry::TextField>(
            driver.find(Panelry::Query::tagged(kZTMAccountTextFieldTag)));
        ASSERT_TRUE(account);
        if (account->text().empty()) { // a stored last login fills it in
            ASSERT_TRUE(
                driver
                    .typeInto(Panelry::Query::tagged(kZTMAccountTextFieldTag), portal->participant().userName)
                    .ok());
        }
        ASSERT_TRUE(driver.typeInto(Panelry::Query::tagged(kZTMPasswordTextFieldTag), password).ok());
        ASSERT_TRUE(driver.pressReturn().ok());
    }
    bool flowGone() const {
        return !root->presentedViewController() && Panelry::Transitions::inFlight() == 0;
    }

    std::unique_ptr<testing_signon::Standin> signon;
    std::shared_ptr<Panelry::Storyboard> storyboard;
    std::shared_ptr<RecordingRoot> root;
    std::shared_ptr<PLRLoginFlowViewController> flow;
};

} // namespace plr_login_test
