/*
 * Turns the sign-on library's delegate callbacks into one blocking call. A single delegate on the
 * shared ZTMZenthra object stores each response, and the run loop is pumped until the awaited one
 * is there. The ticket from the first response goes into the second request, so the two exchanges
 * can't be reordered. Both ways out of the function clear the delegate again.
 */
#include "signin_session.h"

#include <Zenthra/ZTMZenthra.h>
#include <Zenthra/ZTMZenthraErrors.h>

#include <dispatch/run_loop.h>

#include <memory>

namespace {

class ShellDelegate : public ZTMExternalZenthraDelegate, public ZTMTicketVerificationDelegate {
public:
    void zenthraAuthenticationDidEndWithResponse(ZTMZenthra &,
                                                 const ZTMAuthenticationResponseRef &r) override {
        authentication = r;
    }
    Panelry::ViewControllerRef zenthraParentViewController(ZTMZenthra &) override { return nullptr; }
    void zenthraTicketVerificationDidEndWithResponse(ZTMZenthra &,
                                                     const ZTMTicketVerificationResponseRef &r) override {
        verification = r;
    }

    ZTMAuthenticationResponseRef authentication;
    ZTMTicketVerificationResponseRef verification;
};

// Tests the condition before each turn, so an answer stored while the request was being sent
// returns at once. Only done() ends the loop; the one second bounds a single turn, not the whole
// wait.
template <typename Done> void pumpUntil(Done done) {
    while (!done())
        platform::RunLoop::current().runInMode(platform::RunLoop::kDefaultMode, platform::seconds(1), true);
}

} // namespace

SigninOutcome runSignin(const SigninOptions &options) {
    auto zenthra = ZTMZenthra::sharedInstance();
    // This reference keeps the delegate alive while both waits read its fields.
    auto delegate = std::make_shared<ShellDelegate>();
    zenthra->setDelegate(delegate);
    zenthra->setIsUsingLocalTestEndPoint(true);

    auto request = ZTMRequest::externalAuthenticationRequest();
    request->setRealm(options.realm);
    request->setUserName(options.user);
    request->setAppID(options.appID);
    request->setAppIDKey(options.appIDKey);
    // Zero or a negative number leaves the request's own timeout in place.
    if (options.timeout > 0)
        request->setServerResponseTimeout(options.timeout);
    zenthra->authenticateWithRequest(request, options.password);
    pumpUntil([&] { return delegate->authentication != nullptr; });

    SigninOutcome outcome;
    outcome.error = delegate->authentication->error();
    outcome.ticket = delegate->authentication->token();
    if (outcome.error || !outcome.ticket) {
        zenthra->setDelegate(nullptr);
        return outcome;
    }

    auto verification = ZTMRequest::ticketVerificationRequest();
    verification->setRealm(options.realm);
    // Takes the name from the response, which may differ from the one typed.
    verification->setUserName(delegate->authentication->userName());
    verification->setAppID(options.appID);
    verification->setAppIDKey(options.appIDKey);
    verification->setToken(outcome.ticket);
    if (options.timeout > 0)
        verification->setServerResponseTimeout(options.timeout);
    zenthra->verifyServiceTicket(verification);
    pumpUntil([&] { return delegate->verification != nullptr; });
    // The error was empty up to here, so one set now comes from verification, and the ticket stays
    // in the outcome beside it.
    outcome.error = delegate->verification->error();
    outcome.pid = delegate->verification->personDSID();
    zenthra->setDelegate(nullptr);
    return outcome;
}
