// Ordered header lists, requests, responses and the status-code texts.
#include <net/url_request.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace platform::net {
namespace {

// Compares header names without regard to case. The size test must come first: this form of
// std::equal takes no end for the second range and would read past a shorter b. The casts are
// needed because tolower is undefined for negative char values.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// The first match in list order wins and is returned as a copy. A header that is present with an
// empty value gives an empty string, so nullopt means only that the name is absent.
std::optional<std::string> headerValue(const HeaderFields &fields, std::string_view name) {
    for (const auto &[k, v] : fields)
        if (sameName(k, name))
            return v;
    return std::nullopt;
}

// Replaces the first match in place, keeping its position and the spelling already stored: setting
// "accept" to "b" on a list holding "Accept: a" leaves "Accept: b". A new name goes to the end, so
// insertion order is kept.
void setHeaderValue(HeaderFields &fields, std::string name, std::string value) {
    for (auto &[k, v] : fields)
        if (sameName(k, name)) {
            v = std::move(value);
            return;
        }
    fields.emplace_back(std::move(name), std::move(value));
}

// Drops every entry whose name matches, not just the first, and does nothing when there is none.
void removeHeader(HeaderFields &fields, std::string_view name) {
    std::erase_if(fields, [&](const auto &f) { return sameName(f.first, name); });
}

// A string that does not parse as a URL gives nullopt, so a URLRequest made here always holds a
// parsed URL.
std::optional<URLRequest> URLRequest::fromString(std::string_view url) {
    auto u = URL::fromString(url);
    if (!u)
        return std::nullopt;
    return URLRequest(std::move(*u));
}

std::optional<std::string> URLRequest::valueForHTTPHeaderField(std::string_view name) const {
    return headerValue(headers_, name);
}

// Folds repeated values into one entry, joined by a comma without a space: adding "a" and then "b"
// stores "a,b". headerValue hands back a copy, so the old text stays valid while setHeaderValue
// overwrites the entry.
void URLRequest::addValue(std::string value, std::string field) {
    if (auto old = headerValue(headers_, field))
        value = *old + "," + value;
    setHeaderValue(headers_, std::move(field), std::move(value));
}

// Gives -1 for an unknown length: header absent, empty, or holding anything but digits, such as
// "-5" or "12, 12". The separate empty test is needed because all_of is true for an empty range. A
// number too large for the type comes back as strtoll's maximum.
int64_t HTTPURLResponse::expectedContentLength() const {
    auto v = valueForHTTPHeaderField("Content-Length");
    if (!v || v->empty() || !std::all_of(v->begin(), v->end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return -1;
    return std::strtoll(v->c_str(), nullptr, 10);
}

// Keeps what stands before the first semicolon, trims trailing spaces and lowercases the rest:
// "Text/HTML ; charset=utf-8" becomes "text/html". Without a semicolon, find gives npos and substr
// takes the whole value.
std::optional<std::string> HTTPURLResponse::MIMEType() const {
    auto v = valueForHTTPHeaderField("Content-Type");
    if (!v)
        return std::nullopt;
    std::string t = v->substr(0, v->find(';'));
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    std::transform(t.begin(), t.end(), t.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return t;
}

// Codes with a text of their own are matched first and the rest fall back to their hundred: 404
// gives "not found", 418 gives "client error", and 99 or 600 gives "unknown". A new specific text
// therefore belongs in the switch, ahead of the range tests.
std::string HTTPURLResponse::localizedStringForStatusCode(int status) {
    switch (status) {
    case 100:
        return "continue";
    case 101:
        return "switching protocols";
    case 200:
        return "no error";
    case 201:
        return "created";
    case 202:
        return "accepted";
    case 203:
        return "non-authoritative information";
    case 204:
        return "no content";
    case 205:
        return "reset content";
    case 206:
        return "partial content";
    case 300:
        return "multiple choices";
    case 301:
        return "moved permanently";
    case 302:
        return "found";
    case 303:
        return "see other";
    case 304:
        return "not modified";
    case 305:
        return "needs proxy";
    case 307:
        return "temporarily redirected";
    case 308:
        return "permanently redirected";
    case 400:
        return "bad request";
    case 401:
        return "unauthorized";
    case 402:
        return "payment required";
    case 403:
        return "forbidden";
    case 404:
        return "not found";
    case 405:
        return "method not allowed";
    case 406:
        return "unacceptable";
    case 407:
        return "proxy authentication required";
    case 408:
        return "request timed out";
    case 409:
        return "conflict";
    case 410:
        return "no longer exists";
    case 411:
        return "length required";
    case 412:
        return "precondition failed";
    case 413:
        return "request too large";
    case 414:
        return "requested URL too long";
    case 415:
        return "unsupported media type";
    case 416:
        return "requested range not satisfiable";
    case 417:
        return "expectation failed";
    case 429:
        return "too many requests";
    case 500:
        return "internal server error";
    case 501:
        return "unimplemented";
    case 502:
        return "bad gateway";
    case 503:
        return "service unavailable";
    case 504:
        return "gateway timed out";
    case 505:
        return "unsupported version";
    default:
        break;
    }
    if (status >= 100 && status < 200)
        return "informational";
    if (status >= 200 && status < 300)
        return "success";
    if (status >= 300 && status < 400)
        return "redirected";
    if (status >= 400 && status < 500)
        return "client error";
    if (status >= 500 && status < 600)
        return "server error";
    return "unknown";
}

} // namespace platform::net
