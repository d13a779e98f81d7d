// PLRDeployment and the portal address gate.
#include <PlumoraData/deployment.h>
#include <PlumoraData/log.h>

#include <foundation/plist.h>
#include <foundation/text.h>

#include <fstream>
#include <iterator>
#include <mutex>

namespace {

std::optional<platform::URL> fixedURL(const char *text) { return platform::URL::fromString(text); }

bool isLoopbackHost(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (platform::equalsIgnoringCase(host, "localhost") || host == "::1")
        return true;
    // 127.0.0.0/8 in dotted-quad form only: four decimal parts, the first 127.
    int parts = 0;
    size_t start = 0;
    // The bound is <= so that a trailing dot gets one more pass: "127.0.0.1." leaves start equal
    // to the size, the part comes out empty and the host is refused. An empty host fails on its
    // first pass in the same way.
    while (start <= host.size()) {
        size_t dot = host.find('.', start);
        std::string_view part =
            std::string_view(host).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        auto n = platform::parseUInt64(part);
        if (part.empty() || part.size() > 3 || !n || *n > 255 ||
            part.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        if (parts == 0 && *n != 127)
            return false;
        ++parts;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    // Short and long forms drop out here: "127.1" ends with 2 parts and "127.0.0.0.1" with 5.
    return parts == 4;
}

// A missing key or a value that isn't text leaves the target at its default; an empty text does
// replace it.
void overrideText(const platform::Value &plist, const char *key, std::string &target) {
    if (const auto *v = plist.find(key); v && v->isText())
        target = *v->asText();
}

// Unlike overrideText, a text that is present but refused by the gate clears the target instead of
// keeping the default, so a bad address in the plist never falls back to the built-in one.
void overrideURL(const platform::Value &plist, const char *key, std::optional<platform::URL> &target) {
    if (const auto *v = plist.find(key); v && v->isText())
        target = PLRAcceptablePortalURL(*v->asText());
}

} // namespace

// Accepts https with a non-empty host, and http for loopback hosts only, returning the URL
// unchanged. The scheme is lowercased first, so "HTTPS" passes. Other schemes yield nullopt
// without a log entry; only refused http is logged.
std::optional<platform::URL> PLRAcceptablePortalURL(const platform::URL &url) {
    std::string scheme = platform::lowercased(url.scheme().value_or(""));
    if (scheme == "https" && url.host() && !url.host()->empty())
        return url;
    if (scheme == "http" && url.host() && isLoopbackHost(*url.host()))
        return url;
    if (scheme == "http")
        PLRLog::logError(PLR_CALLER("+[PLRSharedConstants portalURL]"), "Refusing plain HTTP to %@", url);
    return std::nullopt;
}

std::optional<platform::URL> PLRAcceptablePortalURL(std::string_view text) {
    auto url = platform::URL::fromString(text);
    if (!url || !url->scheme())
        return std::nullopt;
    return PLRAcceptablePortalURL(*url);
}

// These URLs are only parsed, not passed through the gate, which applies to plist overrides alone.
PLRDeployment PLRDeployment::defaults() {
    PLRDeployment d;
    d.productionAppKey = "9d31d188177e1b8b11cb4ab0d69224722e84b6e61b5b640cdc263934edb9286a";
    d.testAppKey = "0e4ecee91ff7db305dc1712766101dbc25bf643025d29e27e3780e9d4ed433e9";
    d.productionPortalURL = fixedURL("https://portal.production.invalid/");
    d.internalProductionPortalURL = fixedURL("https://portal.internal-production.invalid/");
    d.stagingPortalURL = fixedURL("https://portal.staging.invalid/");
    d.productionRealm = "PRODUCTION.REALM.INVALID";
    d.testRealm = "TEST.REALM.INVALID";
    d.productionSubmissionsURL = fixedURL("https://submissions.production.invalid/");
    d.testSubmissionsURL = fixedURL("https://submissions.test.invalid/");
    d.cookieDomain = "portal.invalid";
    return d;
}

// Starts from the full defaults, so each early return still hands back a complete deployment. Keys
// are independent: a plist with only StagingPortalURL changes that one field.
PLRDeployment PLRDeployment::fromBundle(const platform::Bundle &bundle) {
    PLRDeployment d = defaults();
    auto path = bundle.pathForResource("PLRDeployment", "plist");
    if (!path)
        return d;
    std::ifstream in(*path, std::ios::binary); // a bundle path is a host path
    if (!in)
        return d;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto plist = platform::plist::readValue(bytes);
    if (!plist.ok() || !plist->isDictionary())
        return d;
    const platform::Value &v = *plist;
    overrideText(v, "ProductionAppKey", d.productionAppKey);
    overrideText(v, "TestAppKey", d.testAppKey);
    overrideURL(v, "ProductionPortalURL", d.productionPortalURL);
    overrideURL(v, "InternalProductionPortalURL", d.internalProductionPortalURL);
    overrideURL(v, "StagingPortalURL", d.stagingPortalURL);
    overrideText(v, "ProductionRealm", d.productionRealm);
    overrideText(v, "TestRealm", d.testRealm);
    overrideURL(v, "ProductionSubmissionsURL", d.productionSubmissionsURL);
    overrideURL(v, "TestSubmissionsURL", d.testSubmissionsURL);
    overrideText(v, "CookieDomain", d.cookieDomain);
    return d;
}

// Returns a copy, so the caller holds nothing that a later reload could change. The lock also
// covers reading the plist, so concurrent first callers wait for one load.
PLRDeployment PLRDeployment::current() {
    static std::mutex mutex;
    static std::optional<PLRDeployment> cached;
    static uint64_t generation = 0;
    std::lock_guard lock(mutex);
    // Read before the bundle is fetched: if the generation moves on in between, the older number
    // is stored with the result and the next call reloads.
    uint64_t now = PLRApplicationBundleGeneration();
    // The cached test is needed besides the comparison, because generation starts at 0 and the
    // first reported number could be 0 too.
    if (!cached || generation != now) {
        auto bundle = PLRApplicationBundle();
        cached = bundle ? fromBundle(*bundle) : defaults();
        generation = now;
    }
    return *cached;
}
