// The rules every hop follows, for sessions and connections alike: what may be sent at all
// (scheme, cleartext only to loopback, body limits), which headers go out, how a redirect turns
// into the next request, and the exchange that carries one hop.
#include "request_rules.h"

#include "resolver.h"

#include <net/url_error.h>

#include <filesystem>
#include <unistd.h>

namespace platform::net::detail {
namespace {

// Fills in the default port so that equal origins compare equal as text: an https URL without a
// port and one with :443 both end in ":443".
std::string origin(const URL &u) {
    std::string scheme = u.scheme().value_or("");
    int port = u.port().value_or(scheme == "https" ? 443 : 80);
    return scheme + "://" + u.host().value_or("") + ":" + std::to_string(port);
}

std::string lowerScheme(const URL &u) {
    std::string s = u.scheme().value_or("");
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char can hold.
    for (auto &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A request rebuilt on `target` with the fields of `from` minus `dropped`.
URLRequest rebuilt(const URLRequest &from, const URL &target, std::string method, bool keepBody,
                   std::initializer_list<std::string_view> dropped) {
    URLRequest next(target, from.timeoutInterval());
    next.setHTTPMethod(std::move(method));
    // Without keepBody both forms of body, in memory and on file, are left behind.
    if (keepBody) {
        next.setHTTPBody(from.HTTPBody());
        next.setHTTPBodyFile(from.HTTPBodyFile());
    }
    next.setHTTPShouldHandleCookies(from.HTTPShouldHandleCookies());
    next.setCachePolicy(from.cachePolicy());
    HeaderFields fields = from.allHTTPHeaderFields();
    for (auto name : dropped)
        removeHeader(fields, name);
    for (auto &[k, v] : fields)
        next.setValue(v, k);
    return next;
}

} // namespace

std::string wireURL(const URL &u) {
    std::string s = u.absoluteString();
    // Cuts the fragment, which is not sent to a server: "/a?x=1#top" becomes "/a?x=1". The query
    // stays.
    if (auto hash = s.find('#'); hash != std::string::npos)
        s.resize(hash);
    return s;
}

// Other 3xx codes, such as 300 and 304, are not followed and count as ordinary replies.
bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The host test comes first because the loopback check below and prepareExchange both dereference
// host() without asking again.
Status checkRequest(const URLRequest &request, size_t maxBody, const std::string &url) {
    const URL &u = request.url();
    const std::string scheme = lowerScheme(u);
    if (!u.scheme() || !u.host() || u.host()->empty())
        return urlError(URLErrorBadURL, url);
    if (scheme != "http" && scheme != "https")
        return urlError(URLErrorUnsupportedURL, url);
    if (scheme == "http" && !isLoopbackHost(*u.host()))
        return urlError(URLErrorAppTransportSecurityRequiresSecureConnection, url);
    // A body of exactly maxBody bytes still passes.
    if (auto body = request.HTTPBody(); body && body->size() > maxBody)
        return urlError(URLErrorDataLengthExceedsMaximum, url);
    if (auto file = request.HTTPBodyFile()) {
        // The error_code overload keeps a bad path from throwing. A directory fails the first
        // test, a file this process may not read fails the second.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(*file, ec) || access(file->c_str(), R_OK) != 0)
            return urlError(URLErrorFileDoesNotExist, url, "body file missing or unreadable");
    }
    return {};
}

// Merges by precedence: the request's own fields win over the additional headers, and stored
// cookies are added only if neither of them already supplied a Cookie field.
HeaderFields headersFor(const URLRequest &request, const HopSettings &settings) {
    HeaderFields fields = request.allHTTPHeaderFields();
    for (const auto &[k, v] : settings.additionalHeaders)
        if (!headerValue(fields, k))
            fields.emplace_back(k, v);
    if (settings.cookies && request.HTTPShouldHandleCookies() && !headerValue(fields, "Cookie")) {
        for (auto &f :
             HTTPCookie::requestHeaderFieldsWithCookies(settings.cookies->cookiesForURL(request.url())))
            fields.push_back(std::move(f));
    }
    return fields;
}

std::optional<URLRequest> redirectRequest(const URLRequest &from, const HTTPURLResponse &reply) {
    auto location = reply.valueForHTTPHeaderField("Location");
    if (!location)
        return std::nullopt;
    // Resolved against the current URL, so a relative Location works.
    auto target = URL::fromString(*location, from.url());
    if (!target)
        return std::nullopt;
    const int status = reply.statusCode();
    // 301 to 303 become a GET without body; 307 and 308 resend the request as it was.
    const bool toGet = status >= 301 && status <= 303 && from.HTTPMethod() != "HEAD";
    // A POST answered with 302 goes on as a GET without its body fields, while the same POST
    // answered with 307 keeps method and body. HEAD stays HEAD for every redirect status.
    URLRequest next = toGet ? rebuilt(from, *target, "GET", false, {"Content-Type", "Content-Length"})
                            : rebuilt(from, *target, from.HTTPMethod(), true, {});
    // Credentials never follow a hop to another origin.
    if (origin(*target) != origin(from.url()))
        next = rebuilt(next, *target, next.HTTPMethod(), true, {"Authorization", "Cookie"});
    return next;
}

// Turns a request into an exchange that is ready for the engine but not started. Resolving may
// block in the system resolver, so call this off any thread that must stay responsive.
Result<std::shared_ptr<Exchange>> prepareExchange(const URLRequest &request, const HopSettings &settings) {
    const std::string url = wireURL(request.url());
    PLATFORM_TRY(checkRequest(request, settings.maximumBodyLength, url));
    PLATFORM_TRY_ASSIGN(std::string address, resolveHost(*request.url().host(), url));
    auto ex = std::make_shared<Exchange>();
    ex->url = url;
    ex->host = *request.url().host();
    // Strips the IPv6 brackets: "[::1]" has five characters, and the middle three, "::1", are
    // kept.
    if (ex->host.size() > 2 && ex->host.front() == '[')
        ex->host = ex->host.substr(1, ex->host.size() - 2);
    ex->https = lowerScheme(request.url()) == "https";
    ex->port = request.url().port().value_or(ex->https ? 443 : 80);
    ex->address = std::move(address);
    // 0 when no test port is mapped; ex->port keeps the URL's own port either way.
    ex->connectPort = mappedPort(ex->host).value_or(0);
    ex->method = request.HTTPMethod();
    ex->headers = headersFor(request, settings);
    ex->body = request.HTTPBody();
    ex->bodyFile = request.HTTPBodyFile();
    // The shorter limit wins: a request asking for 90 s under a 60 s setting gets 60 s.
    ex->requestTimeout = std::min(request.timeoutInterval(), settings.requestTimeout);
    ex->resourceDeadline = settings.resourceDeadline;
    ex->maximumReplyLength = settings.maximumReplyLength;
    return ex;
}

} // namespace platform::net::detail
