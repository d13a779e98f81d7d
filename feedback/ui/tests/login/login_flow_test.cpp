// The login flow's decisions on its pending start-up screens: the legal agreement first, the
// sign-in screen while a sign-in is pending, and the unwind once nothing is.
#include "login_test_support.h"

#include "login/PLRVLegalViewController.h"

namespace {

using testing_portal::LoginKind;

class LoginFlowTest : public plr_login_test::LoginFixture {
protected:
    // Null when there is no flow, when it presents nothing, or when it presents something else, so
    // a wait can poll it from the start.
    std::shared_ptr<PLRVLegalViewController> legalScreen() const {
        auto stack =
            flow ? std::dynamic_pointer_cast<Panelry::NavigationController>(flow->presentedViewController())
                 : nullptr;
        return stack ? std::dynamic_pointer_cast<PLRVLegalViewController>(stack->topViewController())
                     : nullptr;
    }
    // The start-up flags the login manager would hand the root now.
    PLRStartupUIFlags startupFlags() {
        std::optional<PLRStartupUIFlags> flags;
        // The completion passes its flags on through the main queue, and the wait keeps the local
        // alive until that block has run.
        data->loginManager()->interactiveStartupWithCompletion([&](PLRLoginProblems, PLRStartupUIFlags f) {
            platform::Queue::main()->async([&flags, f] { flags = f; });
        });
        EXPECT_TRUE(waitUntil([&] { return flags.has_value(); }));
        return flags.value_or(0);
    }
};

TEST_F(LoginFlowTest, NothingPendingUnwindsAtOnce) {
    // No flags at all: the flow has nothing to ask and must leave by itself.
    presentFlow(0);
    ASSERT_TRUE(pumpUntil([&] { return flowGone(); }));
    EXPECT_EQ(root->unwinds, std::vector<std::string>{"PLRUnwindLoginFlow"});
}

TEST_F(LoginFlowTest, SignInPendingStaysOnTheSignInScreenWithoutItsBar) {
    presentFlow(PLRStartupUISignIn);
    // The sign-in dialog is the sign that the flow has settled on its screen; the checks below
    // would mean little before that.
    ASSERT_TRUE(pumpUntil([] { return dialog() != nullptr; }));
    EXPECT_TRUE(root->unwinds.empty());
    EXPECT_EQ(flow->topViewController(), signInScreen());
    EXPECT_TRUE(flow->isNavigationBarHidden());
    EXPECT_FALSE(flow->presentedViewController());
    EXPECT_EQ(flow->supportedInterfaceOrientations(), 6u);
}

TEST_F(LoginFlowTest, AgreementAloneUnwindsAfterAcceptanceWithoutSigningIn) {
    EXPECT_TRUE(startupFlags() & PLRStartupUILegalAgreement);
    presentFlow(PLRStartupUILegalAgreement);
    ASSERT_TRUE(pumpUntil([&] { return legalScreen() && legalScreen()->isVisible(); }));
    // The agreement's flag is cleared as soon as its screen is up, not when the user accepts.
    EXPECT_EQ(flow->pendingUI(), 0u);

    ASSERT_TRUE(legalScreen()->acceptButton()->tap());
    ASSERT_TRUE(pumpUntil([&] { return flowGone(); })) << driver.dump();
    EXPECT_EQ(root->unwinds, std::vector<std::string>{"PLRUnwindLoginFlow"});
    EXPECT_EQ(platform::UserDefaults::standard().integerForKey(PLRAgreedLegalVersionKey), 5);
    // Accepting must not lead to a sign-in that was not pending.
    EXPECT_EQ(portal->loginAttempts(LoginKind::SignOn), 0u);
    // The next start-up does not ask again.
    EXPECT_FALSE(startupFlags() & PLRStartupUILegalAgreement);
}

TEST_F(LoginFlowTest, AgreementThenSignInKeepsTheSignInScreenAfterAcceptance) {
    presentFlow(PLRStartupUILegalAgreement | PLRStartupUISignIn);
    ASSERT_TRUE(pumpUntil([&] { return legalScreen() && legalScreen()->isVisible(); }));
    ASSERT_TRUE(legalScreen()->acceptButton()->tap());
    // The agreement has to be gone, its transition finished and the dialog up; checking earlier
    // could catch the flow halfway between two screens.
    ASSERT_TRUE(pumpUntil([&] {
        return !flow->presentedViewController() && Panelry::Transitions::inFlight() == 0 && dialog();
    }));
    // Of the two flags only the sign-in is left, and that is what keeps the flow from unwinding.
    EXPECT_EQ(flow->pendingUI(), PLRStartupUISignIn);
    EXPECT_TRUE(root->unwinds.empty());
    EXPECT_EQ(root->presentedViewController(), flow);
    EXPECT_TRUE(signInScreen()->isVisible());
}

} // namespace
