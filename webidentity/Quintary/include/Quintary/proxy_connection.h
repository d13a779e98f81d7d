// The URL connection of KRN_OOPAWebViewController: it only decides what the web view loads. Hops to
// the proxy host go on; the first hop elsewhere ends the connection and goes to the web view; the
// proxy's certificate must be the maker's EV certificate.
//
// Invariants: the flow ends exactly once, through `loadInWebView` or `failed`; a challenge is answered
// exactly once, with the trust's credential or by cancelling (never "proceed anyway").
#pragma once

#include <Quintary/core.h>

#include <net/url_connection.h>

#include <functional>
#include <memory>

namespace Quintary {

class ProxyConnectionDelegate : public platform::net::URLConnectionDelegate {
public:
    struct Handlers {
        std::function<void(platform::net::URLRequest)> loadInWebView;
        std::function<void(const platform::Error &)> failed;
    };
    ProxyConnectionDelegate(Settings settings, Handlers handlers);

    bool canAuthenticateAgainstProtectionSpace(platform::net::URLConnection &,
                                               const platform::net::URLProtectionSpace &) override;
    void didReceiveAuthenticationChallenge(
        platform::net::URLConnection &,
        const std::shared_ptr<platform::net::URLAuthenticationChallenge> &challenge) override;
    std::optional<platform::net::URLRequest>
    willSendRequest(platform::net::URLConnection &connection, platform::net::URLRequest request,
                    const platform::net::HTTPURLResponse *redirect) override;
    void didFailWithError(platform::net::URLConnection &, const platform::Error &error) override;
    // A proxy that answers itself instead of sending the browser on would leave the sign-in waiting
    // for ever: the flow fails with code 3.
    void connectionDidFinishLoading(platform::net::URLConnection &) override;

private:
    Settings settings_;
    Handlers handlers_;
    bool ended_ = false;
};

} // namespace Quintary
