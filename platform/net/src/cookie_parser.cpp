// The Set-Cookie parser of RFC 6265 section 5.2, with the date algorithm of section 5.1.1. Sizes are
// bounded before anything is kept: outside input decides only which bounded cookie comes out.
#include <net/cookies.h>

#include "cookie_match.h"

#include <foundation/clock.h>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace platform::net {
namespace {

// Turns one Set-Cookie field and the URL it came from into a cookie, or into none when the field
// is refused. parseSetCookie checks sizes first, splits off the name and value, walks the
// attributes, and then settles expiry, domain and path, falling back to the URL where an attribute
// is missing. An unusable attribute value is mostly ignored, while a foreign domain or a broken
// limit drops the whole cookie. The two match functions compare a host or request path with a
// cookie's, and the parser uses the domain one itself.
constexpr size_t kMaxFieldLength = 8192;
constexpr size_t kMaxNameValueLength = 4096;
constexpr size_t kMaxAttributes = 32;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The colon (0x3A) is not a delimiter, so a time such as 10:18:14 stays one token, while the
// hyphen is one and splits 09-Jun-94 into three.
bool isDelimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// Leading 1..max digits of a token, the rest ignored; none when the digit count is outside min..max.
std::optional<int> leadingDigits(std::string_view t, size_t min, size_t max) {
    size_t n = 0;
    while (n < t.size() && std::isdigit(static_cast<unsigned char>(t[n])))
        ++n;
    if (n < min || n > max)
        return std::nullopt;
    int v = 0;
    for (size_t i = 0; i < n; ++i)
        v = v * 10 + (t[i] - '0');
    return v;
}

// Each token fills the first field still open that it fits, tried in the order time, day, month,
// year. In "Wed, 09 Jun 2021 10:18:14 GMT", Wed fits nothing, 09 is the day, Jun the month, 2021
// has too many digits for a day and becomes the year, and GMT is ignored.
std::optional<Date> parseCookieDate(std::string_view text) {
    std::optional<int> hour, minute, second, day, month, year;
    static const char *months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isDelimiter(static_cast<unsigned char>(text[i])))
            ++i;
        size_t start = i;
        while (i < text.size() && !isDelimiter(static_cast<unsigned char>(text[i])))
            ++i;
        std::string_view token = text.substr(start, i - start);
        if (token.empty())
            continue;
        if (!hour) {
            auto h = leadingDigits(token, 1, 2);
            auto c1 = token.find(':');
            // The colon must come within the first three characters, right after one or two
            // digits; a bare 09 has none and falls through to the day.
            if (h && c1 != std::string_view::npos && c1 <= 2) {
                auto rest = token.substr(c1 + 1);
                auto m = leadingDigits(rest, 1, 2);
                auto c2 = rest.find(':');
                if (m && c2 != std::string_view::npos && c2 <= 2) {
                    if (auto s = leadingDigits(rest.substr(c2 + 1), 1, 2)) {
                        hour = h, minute = m, second = s;
                        continue;
                    }
                }
            }
        }
        // The day is tried before the year, so in 09-Jun-94 the 09 is taken here and 94, finding
        // the day set, becomes the year.
        if (!day && std::isdigit(static_cast<unsigned char>(token[0])) && token.size() <= 2) {
            if (auto d = leadingDigits(token, 1, 2)) {
                day = d;
                continue;
            }
        }
        if (!month && token.size() >= 3) {
            std::string m = lower(token.substr(0, 3));
            auto it =
                std::find_if(std::begin(months), std::end(months), [&](const char *x) { return m == x; });
            if (it != std::end(months)) {
                month = static_cast<int>(it - std::begin(months)) + 1;
                continue;
            }
        }
        if (!year) {
            if (auto y = leadingDigits(token, 2, 4)) {
                year = y;
                continue;
            }
        }
    }
    if (!hour || !day || !month || !year)
        return std::nullopt;
    int y = *year;
    // Two-digit years pivot at 70: 94 becomes 1994, 70 becomes 1970 and 69 becomes 2069. A
    // three-digit year stays as it is and fails the 1601 limit below.
    if (y >= 70 && y <= 99)
        y += 1900;
    else if (y >= 0 && y <= 69)
        y += 2000;
    if (*day < 1 || *day > 31 || y < 1601 || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    // timegm reads the fields as UTC; mktime would shift the expiry by the machine's time zone.
    return Date::fromUnixSeconds(static_cast<double>(timegm(&tm)));
}

bool isIPAddress(std::string_view host) {
    return host.find(':') != std::string_view::npos ||
           (!host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
           }));
}

// The directory of the URL's path: /a/b/c gives /a/b, while /a gives /.
std::string defaultPath(const URL &url) {
    std::string path = url.percentEncodedPath();
    if (path.empty() || path[0] != '/')
        return "/";
    auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool domainMatches(std::string_view host, std::string_view domain) {
    if (host == domain)
        return true;
    return !isIPAddress(host) && host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
    if (requestPath.empty())
        requestPath = "/";
    if (requestPath == cookiePath)
        return true;
    // A prefix counts only at a segment border: /docs matches /docs/x but not /docsx. The index is
    // in range because an unequal path with this prefix is longer than it.
    return requestPath.starts_with(cookiePath) &&
           (cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/');
}

std::optional<HTTPCookie> parseSetCookie(std::string_view field, const URL &url) {
    if (field.size() > kMaxFieldLength || !url.host())
        return std::nullopt;
    const std::string host = lower(*url.host());
    auto semi = field.find(';');
    std::string_view pair = field.substr(0, semi);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    HTTPCookie c;
    c.name = std::string(trim(pair.substr(0, eq)));
    c.value = std::string(trim(pair.substr(eq + 1)));
    if (c.name.empty() || c.name.size() + c.value.size() > kMaxNameValueLength)
        return std::nullopt;
    // Checks the whole field, attributes included, so no line break or NUL reaches a stored domain
    // or path.
    if (std::any_of(field.begin(), field.end(),
                    [](char ch) { return ch == '\0' || ch == '\r' || ch == '\n'; }))
        return std::nullopt;

    std::optional<Date> expires, maxAgeExpiry;
    std::string domain;
    std::optional<std::string> path;
    std::string_view rest = semi == std::string_view::npos ? std::string_view{} : field.substr(semi + 1);
    for (size_t count = 0; !rest.empty(); ++count) {
        // A 33rd attribute refuses the cookie instead of cutting the list short, which could lose
        // a restriction such as Secure.
        if (count >= kMaxAttributes)
            return std::nullopt;
        auto next = rest.find(';');
        std::string_view av = rest.substr(0, next);
        // Moved on before the attribute is read, so the continue statements below go to the next
        // attribute and not round the same one.
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
        auto aeq = av.find('=');
        std::string name = lower(trim(av.substr(0, aeq)));
        std::string_view value =
            aeq == std::string_view::npos ? std::string_view{} : trim(av.substr(aeq + 1));
        if (name == "expires") {
            if (auto d = parseCookieDate(value))
                expires = d;
        } else if (name == "max-age") {
            bool negative = !value.empty() && value[0] == '-';
            std::string_view digits = negative ? value.substr(1) : value;
            // At most 12 digits keeps the conversion well inside what a double holds exactly. A
            // malformed value skips this attribute only.
            if (digits.empty() || digits.size() > 12 ||
                !std::all_of(digits.begin(), digits.end(),
                             [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); }))
                continue;
            double secs = negative ? 0 : std::stod(std::string(digits));
            // Zero or a negative age gives a time one second ago, so the cookie is already
            // expired; 3600 gives one hour from now.
            maxAgeExpiry = Date{Clock::now().secondsSinceReferenceDate + (secs <= 0 ? -1.0 : secs)};
        } else if (name == "domain") {
            if (value.empty())
                continue;
            if (value[0] == '.')
                value.remove_prefix(1);
            domain = lower(value);
        } else if (name == "path") {
            if (!value.empty() && value[0] == '/')
                path = std::string(value);
        } else if (name == "secure") {
            c.secure = true;
        } else if (name == "httponly") {
            c.HTTPOnly = true;
        }
    }
    // Max-Age wins over Expires whichever came first. With neither, the cookie has no expiry date.
    c.expiresDate = maxAgeExpiry ? maxAgeExpiry : expires;
    // A Domain equal to the host is accepted even without a dot, as for localhost, but unlike a
    // missing Domain it leaves hostOnly false.
    if (domain.empty() || domain == host) {
        c.domain = host;
        c.hostOnly = domain.empty();
    } else {
        // The host a.example.com may set example.com, but not other.com, nor the single label com.
        if (!domainMatches(host, domain) || domain.find('.') == std::string::npos)
            return std::nullopt;
        c.domain = domain;
        c.hostOnly = false;
    }
    c.path = path ? *path : defaultPath(url);
    return c;
}

} // namespace platform::net
