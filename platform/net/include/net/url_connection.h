// Run-loop connections: a request and a delegate whose callbacks arrive on the run loops (and in
// the modes) the connection is scheduled in, including server-trust challenges answered while the
// handshake waits and redirects the delegate may change or stop.
//
// Invariants:
// - Every callback runs on a scheduled run loop while it runs in a scheduled mode, in the order the
//   events happened; after cancel() none arrives.
// - A challenge is answered exactly once: use-credential proceeds, continue-without runs the
//   default evaluation (an untrusted chain fails with -1202, never "proceed anyway"), cancel ends the
//   connection with -999.
// - The same rules as sessions apply: cleartext only to loopback, platform time-outs, URL codes,
//   a capped reply length.
#pragma once

#include <net/url_authentication.h>
#include <net/url_request.h>

#include <dispatch/run_loop.h>
#include <foundation/error.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::security {
class Trust;
}

namespace platform::net {

inline constexpr const char *kURLAuthenticationMethodServerTrust = "QOBURLAuthenticationMethodServerTrust";
inline constexpr const char *kURLAuthenticationMethodDefault = "QOBURLAuthenticationMethodDefault";

struct URLProtectionSpace {
    std::string host;
    int port = 0;
    std::string protocol; // "http" or "https"
    std::optional<std::string> realm;
    std::string authenticationMethod;
    std::optional<std::string> proxyType; // none: not a proxy
    bool receivesCredentialSecurely = false;
    std::shared_ptr<security::Trust> serverTrust; // server-trust spaces only
};

struct URLCredential {
    std::shared_ptr<security::Trust> trust; // a credential for a server-trust challenge
    std::string user;
    std::string password;

    static URLCredential credentialForTrust(std::shared_ptr<security::Trust> t) {
        return {std::move(t), {}, {}};
    }
};

class URLAuthenticationChallenge {
public:
    virtual ~URLAuthenticationChallenge() = default;
    virtual const URLProtectionSpace &protectionSpace() const = 0;
    virtual int previousFailureCount() const { return 0; }
    virtual void useCredential(const URLCredential &credential) = 0;
    virtual void continueWithoutCredential() = 0;
    virtual void cancel() = 0;
};

class URLConnection;

class URLConnectionDelegate {
public:
    virtual ~URLConnectionDelegate() = default;
    virtual bool canAuthenticateAgainstProtectionSpace(URLConnection &, const URLProtectionSpace &) {
        return false;
    }
    // Must answer the challenge (now or later, from any thread).
    virtual void
    didReceiveAuthenticationChallenge(URLConnection &,
                                      const std::shared_ptr<URLAuthenticationChallenge> &challenge) {
        challenge->continueWithoutCredential();
    }
    // Before a redirect hop: the request to send (as is or replaced), or none to stop and take the
    // redirect response as the reply.
    virtual std::optional<URLRequest> willSendRequest(URLConnection &, URLRequest request,
                                                      const HTTPURLResponse *redirectResponse) {
        (void)redirectResponse;
        return request;
    }
    virtual void didReceiveResponse(URLConnection &, const HTTPURLResponse &) {}
    virtual void didReceiveData(URLConnection &, const Data &) {}
    virtual void connectionDidFinishLoading(URLConnection &) {}
    virtual void didFailWithError(URLConnection &, const Error &) {}
};

class URLConnection : public std::enable_shared_from_this<URLConnection> {
public:
    // With startImmediately the connection schedules itself on the current run loop in the default
    // mode and starts.
    static std::shared_ptr<URLConnection> connectionWithRequest(URLRequest request,
                                                                std::weak_ptr<URLConnectionDelegate> delegate,
                                                                bool startImmediately = false);
    ~URLConnection();

    void scheduleInRunLoop(RunLoop &loop, const std::string &mode);
    void unscheduleFromRunLoop(RunLoop &loop, const std::string &mode);
    // Largest reply body accepted (0: no cap; default 64 MiB); set before start(). A reply over it
    // ends the connection with URLErrorReplyLengthExceedsMaximum: at its headers when its declared
    // length is over, else as soon as the body passes the cap.
    void setMaximumReplyLength(size_t bytes);
    void start();
    void cancel();
    const URLRequest &originalRequest() const { return original_; }

    struct State;

private:
    URLConnection(URLRequest request, std::weak_ptr<URLConnectionDelegate> delegate);
    URLRequest original_;
    std::shared_ptr<State> state_;
};

} // namespace platform::net
