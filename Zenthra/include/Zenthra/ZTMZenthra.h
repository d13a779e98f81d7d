// ZTMZenthra: the sign-on library's single entry object. It does no work of its own: it owns the flow
// controller and forwards every operation to it.
//
// Invariants:
// - One instance per process, also under racing first calls; it is never destroyed while the process
//   runs (tests may reset it).
// - The delegate is not retained; an object that does not adopt ZTMExternalZenthraDelegate is
//   refused with "InvalidDelegateException" and the previous delegate stays.
#pragma once

#include <Zenthra/ZTMAuthenticationRequest.h>
#include <Zenthra/ZTMExternalZenthraDelegate.h>

#include <foundation/error.h>
#include <foundation/notification_center.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ZTMZenthraExternal;

inline constexpr const char *kZTMLibraryVersion = "2.5.1";
inline constexpr const char *kZTMInvalidDelegateException = "InvalidDelegateException";

class ZTMZenthra {
public:
    static std::shared_ptr<ZTMZenthra> sharedInstance();
    ~ZTMZenthra();
    ZTMZenthra(const ZTMZenthra &) = delete;
    ZTMZenthra &operator=(const ZTMZenthra &) = delete;

    // Throws platform::Exception of kind kZTMInvalidDelegateException for an object that does not
    // adopt the delegate protocol; null removes the delegate.
    void setDelegate(const std::shared_ptr<ZTMObject> &delegate);
    std::shared_ptr<ZTMExternalZenthraDelegate> delegate();

    // Hops to the main thread and returns once the request was checked and the dialog shown.
    void authenticate(const ZTMExternalAuthenticationRequestRef &request);
    // No dialog: the request's user name, lower-cased, signs in with this password at once.
    void authenticateWithRequest(const ZTMExternalAuthenticationRequestRef &request,
                                 const std::optional<std::string> &password);
    void cancelRequests();
    // None when a dialog kept open after a sign-in was hidden; otherwise the -200181 error.
    std::optional<platform::Error> hideZenthraSignInDialog();
    void verifyServiceTicket(const ZTMTicketVerificationRequestRef &request);

    std::string version() const { return kZTMLibraryVersion; }
    unsigned logLevel();
    void setLogLevel(unsigned level);
    std::vector<std::string> realms();
    void setIsUsingLocalTestEndPoint(bool on);
    bool isUsingLocalTestEndPoint();

    // The flow controller, made on first use.
    std::shared_ptr<ZTMZenthraExternal> privateController();

    // Tests: the next sharedInstance() makes a fresh entry object and controller.
    static void resetSharedInstanceForTesting();

private:
    ZTMZenthra();
    void didReceiveMemoryWarning();

    std::recursive_mutex mutex_;
    std::shared_ptr<ZTMZenthraExternal> controller_;
    platform::ObserverToken memoryWarningToken_;
};
