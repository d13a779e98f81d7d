// Redirect and trust decisions of the sign-in's proxy connection.
#include <Quintary/proxy_connection.h>

#include <Kernwork/token.h>

namespace Quintary {

using platform::log::Level;

// Makes the decisions for one connection to the authentication proxy: whether its certificate is
// accepted, and what becomes of each request it is about to send. A request for the proxy's own
// host passes unchanged, while the first one for another host stops the connection and goes to
// loadInWebView. An error, or an answer with no such hop, goes to failed. The callbacks share
// ended_, which keeps a late error or finish from being reported after an outcome.
ProxyConnectionDelegate::ProxyConnectionDelegate(Settings settings, Handlers handlers)
    : settings_(std::move(settings)), handlers_(std::move(handlers)) {}

// Claiming every protection space brings each challenge to didReceiveAuthenticationChallenge, so
// kinds other than server trust are turned down there too.
bool ProxyConnectionDelegate::canAuthenticateAgainstProtectionSpace(
    platform::net::URLConnection &, const platform::net::URLProtectionSpace &) {
    return true;
}

void ProxyConnectionDelegate::didReceiveAuthenticationChallenge(
    platform::net::URLConnection &,
    const std::shared_ptr<platform::net::URLAuthenticationChallenge> &challenge) {
    Kernwork::KRNLog(Level::Debug, "Received authentication challenge");
    if (isMakersEVCertificate(challenge->protectionSpace(), settings_.evCompanyName)) {
        Kernwork::KRNLog(Level::Debug, "Verified this challenge is Corvane's EV SSL certificate");
        challenge->useCredential(
            platform::net::URLCredential::credentialForTrust(challenge->protectionSpace().serverTrust));
        return;
    }
    Kernwork::KRNLog(Level::Debug, "Failed to identify Corvane's EV certificate. Cancelling.");
    // No handler is called here: the cancelled challenge comes back as an error through
    // didFailWithError, which reports it once.
    challenge->cancel();
}

std::optional<platform::net::URLRequest>
ProxyConnectionDelegate::willSendRequest(platform::net::URLConnection &connection,
                                         platform::net::URLRequest request,
                                         const platform::net::HTTPURLResponse *) {
    const std::string host = request.url().host().value_or("");
    Kernwork::KRNLog(Level::Debug, "willSendRequest called for host: " + host);
    // The setting may carry a port, as in "localhost:8443", but a URL's host does not, so
    // proxyHostName reduces it to "localhost" first. A request without a host compares as "" and
    // counts as off the proxy.
    if (host == proxyHostName(settings_.authProxyHost))
        return request;
    // The off-proxy hop is trusted through the verified proxy: the web view loads it.
    ended_ = true;
    // ended_ is already set, so an error that follows this cancel is not passed to failed.
    connection.cancel();
    if (handlers_.loadInWebView)
        handlers_.loadInWebView(std::move(request));
    return std::nullopt;
}

void ProxyConnectionDelegate::didFailWithError(platform::net::URLConnection &, const platform::Error &error) {
    Kernwork::KRNLog(Level::Debug, "KRN_OOPAWebViewController: failed with error - " + error.domain() + " " +
                                       std::to_string(error.code()));
    if (ended_)
        return;
    ended_ = true;
    if (handlers_.failed)
        handlers_.failed(error);
}

void ProxyConnectionDelegate::connectionDidFinishLoading(platform::net::URLConnection &) {
    if (ended_)
        return;
    ended_ = true;
    Kernwork::KRNLog(Level::Debug, "KRN_OOPAWebViewController: the proxy answered without a redirect");
    if (handlers_.failed)
        handlers_.failed(
            platform::Error::make(kQuintaryDomain, kQuintaryProxyAnsweredItself,
                                  "The authentication proxy answered without sending the sign-in on."));
}

} // namespace Quintary
