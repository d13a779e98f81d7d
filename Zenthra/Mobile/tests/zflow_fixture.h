// The sign-in flow and protocol tests: on top of ZTMTest (device root, log capture), virtual time, a
// sign-on stand-in installed into the device root (the library uses its local test endpoint), a fresh
// entry object, a scripted dialog installed for every dialog kind and a host delegate that records
// every call it gets.
#pragma once

#include "fixture.h"

#include <ZTMHTTPHandler.h>
#include <ZTMSignInDialogProtocol.h>
#include <ZTMZenthraExternal.h>
#include <Zenthra/ZTMZenthra.h>

#include <Panelry/alert.h>
#include <Panelry/application.h>
#include <Panelry/driver.h>
#include <dispatch/queue.h>
#include <dispatch/run_loop.h>
#include <foundation/clock.h>
#include <foundation/text.h>
#include <net/network_testing.h>
#include <testing/signon/standin.h>
#include <testing/virtual_clock.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A dialog a test drives by hand: it records what the flow asks of it and reports what the test
// makes the user do.
class ScriptedDialog : public ZTMSignInDialogProtocol, public std::enable_shared_from_this<ScriptedDialog> {
public:
    // The kind is the label of the maker that built the dialog, "standard", "custom" or "alert",
    // so a test can tell which maker the flow went through.
    explicit ScriptedDialog(std::string dialogKind) : kind(std::move(dialogKind)) {}

    // The parent is ignored and nothing is drawn. An unanimated show gets its own line, so
    // comparing events also checks how the dialog was shown.
    void showWithParentViewController(const Panelry::ViewControllerRef &, bool animated) override {
        events.push_back(std::string("show") + (animated ? "" : " unanimated"));
        visible = true;
    }
    // Unlike show, the animation flag is not recorded here.
    void hideWithParentViewController(const Panelry::ViewControllerRef &, bool) override {
        events.push_back("hide");
        visible = false;
    }
    // The dialog holds its delegate weakly, so this returns null once the delegate is gone; the
    // methods below test for that before they report.
    std::shared_ptr<ZTMSignInDialogDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ZTMSignInDialogDelegate> d) override { delegate_ = std::move(d); }
    ZTMExternalAuthenticationRequestRef request() const override { return request_; }
    void setRequest(ZTMExternalAuthenticationRequestRef r) override { request_ = std::move(r); }
    std::optional<std::string> passwordString() const override { return password; }
    void disableControls(bool disable) override {
        events.push_back(disable ? "disable" : "enable");
        // The flag is set before the delegate hears of it, so even inside the "will" call the
        // dialog already reads as changed. Both calls follow at once on the same locked pointer,
        // which keeps the delegate alive between them.
        controlsDisabled = disable;
        if (auto d = delegate()) {
            disable ? d->signInDialogWillBecomeDisabled() : d->signInDialogWillBecomeEnabled();
            disable ? d->signInDialogDidBecomeDisabled() : d->signInDialogDidBecomeEnabled();
        }
    }
    void signInDialogShouldClosed() override { events.push_back("shouldClose"); }
    void applicationDidEnterBackground() override { events.push_back("background"); }
    void setIsUserNameEditable(bool editable) override { userNameEditable = editable; }

    // The user types and presses sign in: the name reaches the request trimmed and lower-cased.
    void signIn(const std::string &user, const std::string &typedPassword) {
        // Stored before the report, because the flow can also read it back through
        // passwordString(). The text is kept exactly as typed; no trimming is done on it.
        password = typedPassword;
        // " Demo " reaches the request as "demo". Without a request the name is dropped, but the
        // sign-in is still reported.
        if (request_)
            request_->setUserName(platform::lowercased(platform::trimWhitespaceAndNewlines(user)));
        // The delegate may let go of the dialog while it handles the call, so this reference keeps
        // it alive until the call returns. It needs a dialog owned by a shared_ptr, which
        // makeDialog provides.
        auto keep = shared_from_this();
        if (auto d = delegate())
            d->onSignIn(*this, password);
    }
    // Reports the cancel and changes nothing else: hiding the dialog is left to the flow.
    void cancel() {
        auto keep = shared_from_this();
        if (auto d = delegate())
            d->onSignInCancel(*this);
    }

    std::string kind;
    std::vector<std::string> events;
    bool visible = false;
    bool controlsDisabled = false;
    // Stays empty until the flow sets it, which tells "never set" from "set to false".
    std::optional<bool> userNameEditable;
    std::optional<std::string> password;
    // Filled by the custom maker alone, as standard is by the standard maker; an alert dialog
    // leaves both at their defaults.
    ZTMCustomDialogConfiguration custom;
    ZTMStandardDialogConfiguration standard;

private:
    std::weak_ptr<ZTMSignInDialogDelegate> delegate_;
    ZTMExternalAuthenticationRequestRef request_;
};

// A host delegate recording every call as one line; optional answers are set per test.
class RecordingHost : public ZTMExternalZenthraDelegate, public ZTMTicketVerificationDelegate {
public:
    void zenthraAuthenticationDidEndWithResponse(ZTMZenthra &,
                                                 const ZTMAuthenticationResponseRef &r) override {
        auto error = r->error();
        // The line is "end " plus the error code, or "end ticket" when there is no error.
        // pumpUntilEnds relies on the "end " prefix, and the response itself is kept alongside for
        // closer checks.
        calls.push_back(error ? "end " + std::to_string(error->code()) : "end ticket");
        responses.push_back(r);
    }
    Panelry::ViewControllerRef zenthraParentViewController(ZTMZenthra &) override { return parent; }
    void zenthraWillShowSignInDialog(ZTMZenthra &) override { calls.push_back("willShow"); }
    void zenthraDidShowSignInDialog(ZTMZenthra &) override { calls.push_back("didShow"); }
    void zenthraWillHideSignInDialog(ZTMZenthra &) override { calls.push_back("willHide"); }
    void zenthraDidHideSignInDialog(ZTMZenthra &) override { calls.push_back("didHide"); }
    void zenthraSignInDialogWillBecomeDisabled(ZTMZenthra &) override { calls.push_back("willDisable"); }
    void zenthraSignInDialogDidBecomeDisabled(ZTMZenthra &) override { calls.push_back("didDisable"); }
    std::optional<bool> zenthraCanHideSignInDialog(ZTMZenthra &) override { return canHide; }
    std::optional<bool> zenthraUseCustomAppearance(ZTMZenthra &) override {
        // Questions go to asked and not to calls, so a test can compare the whole list of calls
        // without listing what the flow asked on the way.
        asked.push_back("useCustom");
        return useCustom;
    }
    std::optional<Panelry::Point> zenthraWidgetPosition(ZTMZenthra &) override {
        asked.push_back("position");
        return std::nullopt;
    }
    std::optional<std::any> zenthraSignInButton(ZTMZenthra &) override {
        asked.push_back("signInButton");
        return signInButton;
    }
    std::optional<bool> zenthraShouldAuthenticateOnUserInput(ZTMZenthra &) override {
        asked.push_back("authenticateOnInput");
        return false;
    }
    std::optional<std::string> zenthraStandardLicenseText(ZTMZenthra &) override {
        asked.push_back("license");
        return std::string("licence");
    }
    void zenthraTicketVerificationDidEndWithResponse(ZTMZenthra &,
                                                     const ZTMTicketVerificationResponseRef &r) override {
        // Verification replies are kept out of calls, so pumpUntilCalls and pumpUntilEnds do not
        // see them.
        verifications.push_back(r);
    }

    // Counts whole lines: count("end") does not match "end ticket".
    size_t count(const std::string &call) const {
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }

    Panelry::ViewControllerRef parent = std::make_shared<Panelry::ViewController>();
    // Empty means the host gives no answer, as if it had no opinion; a test sets a value to answer
    // yes or no.
    std::optional<bool> canHide;
    std::optional<bool> useCustom;
    std::optional<std::any> signInButton;
    std::vector<std::string> calls;
    std::vector<std::string> asked;
    std::vector<ZTMAuthenticationResponseRef> responses;
    std::vector<ZTMTicketVerificationResponseRef> verifications;
};

class ZFlowTest : public ZTMTest {
protected:
    void SetUp() override {
        ZTMTest::SetUp();
        clock_ = std::make_unique<testing_support::VirtualClockScope>();
        standin = testing_signon::Standin::start();
        ASSERT_TRUE(standin->installIntoDeviceRoot());
        ZTMZenthra::resetSharedInstanceForTesting();
        // The maker captures this fixture and copies the configuration into the dialog, so a test
        // can inspect what the flow asked for. TearDown has to remove it again.
        ZTMSignInDialogMakers::setStandardMaker([this](const ZTMStandardDialogConfiguration &c) {
            auto d = makeDialog("standard");
            d->standard = c;
            return d;
        });
        ZTMSignInDialogMakers::setCustomMaker([this](const ZTMCustomDialogConfiguration &c) {
            auto d = makeDialog("custom");
            d->custom = c;
            return d;
        });
        ZTMSignInDialogMakers::setAlertStyleMaker([this] { return makeDialog("alert"); });
        zenthra = ZTMZenthra::sharedInstance();
        zenthra->setIsUsingLocalTestEndPoint(true);
        host = std::make_shared<RecordingHost>();
        zenthra->setDelegate(host);
    }
    void TearDown() override {
        // Detached first, so nothing that ends during the teardown is reported to the host.
        zenthra->setDelegate(nullptr);
        // Visible alerts are shared by the process and can outlast the entry object, so they are
        // cut loose before it goes.
        for (const auto &alert : Panelry::AlertView::visibleAlertViews())
            alert->setDelegate({});
        zenthra.reset();
        ZTMZenthra::resetSharedInstanceForTesting();
        platform::Queue::runUntilIdle();
        ZTMSignInDialogMakers::setStandardMaker({});
        ZTMSignInDialogMakers::setCustomMaker({});
        ZTMSignInDialogMakers::setAlertStyleMaker({});
        standin.reset();
        clock_.reset();
        ZTMTest::TearDown();
    }

    // The fixture keeps a share in each dialog, so its events can be read after the flow has
    // hidden and dropped it.
    std::shared_ptr<ScriptedDialog> makeDialog(const std::string &kind) {
        auto d = std::make_shared<ScriptedDialog>(kind);
        dialogs.push_back(d);
        return d;
    }
    // The newest dialog, or null when the flow has made none yet.
    std::shared_ptr<ScriptedDialog> dialog() const { return dialogs.empty() ? nullptr : dialogs.back(); }
    std::shared_ptr<ZTMZenthraExternal> controller() { return zenthra->privateController(); }

    static ZTMExternalAuthenticationRequestRef
    request(std::optional<std::string> user = std::string("demo")) {
        // A new request on each call, so changes made by one sign-in do not leak into the next.
        // Passing nullopt leaves the user name unset.
        auto r = ZTMRequest::externalAuthenticationRequest();
        r->setRealm(std::string(testing_signon::kProductionRealm));
        r->setUserName(std::move(user));
        r->setAppID(testing_signon::demoApplication().appID);
        r->setAppIDKey(testing_signon::demoApplication().appIDKey);
        return r;
    }

    // Serves the main thread's run loop until `done` holds; every reply arrives as a source there.
    static bool pumpUntil(const std::function<bool()> &done) {
        // The pass limit turns a condition that never comes true into a false result instead of a
        // hang. The condition is tested again after the queue has run, since that work may have
        // met it and the wait would be needless.
        for (int pass = 0; pass < 10000 && !done(); ++pass) {
            platform::Queue::runUntilIdle();
            if (!done())
                platform::RunLoop::current().runInMode(platform::RunLoop::kDefaultMode, platform::seconds(1),
                                                       true);
        }
        return done();
    }
    bool pumpUntilCalls(size_t n) {
        // Counts lines of any kind since the list was last cleared, so it returns at once if
        // enough are already there.
        return pumpUntil([&] { return host->calls.size() >= n; });
    }
    bool pumpUntilEnds(size_t n) {
        return pumpUntil([&] {
            size_t ends = 0;
            // The prefix must stand at the start: "end ticket" adds one, "didHide" adds nothing.
            // Ends from earlier requests count too, so a test awaiting its second end passes 2 or
            // clears calls first.
            for (const auto &c : host->calls)
                ends += c.rfind("end ", 0) == 0;
            return ends >= n;
        });
    }

    // A request the cancel ended by itself: no pool, the indicator off, no time passed since
    // `before`, and nothing queued that could still report.
    void expectEndedWithoutTheReply(platform::MonotonicTime before) {
        // Checked before the queue runs, so the state seen is what the cancel itself left behind.
        EXPECT_FALSE(controller()->hasHandlersPool());
        EXPECT_FALSE(Panelry::Application::shared().isNetworkActivityIndicatorVisible());
        EXPECT_EQ(platform::Clock::monotonic(), before);
        // A report still waiting would land in host->calls here; the caller compares that list
        // afterwards.
        platform::Queue::runUntilIdle();
    }

    std::unique_ptr<testing_signon::Standin> standin;
    std::shared_ptr<ZTMZenthra> zenthra;
    std::shared_ptr<RecordingHost> host;
    std::vector<std::shared_ptr<ScriptedDialog>> dialogs;

private:
    std::unique_ptr<testing_support::VirtualClockScope> clock_;
};
