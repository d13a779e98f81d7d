// PLRSharedConstants and PLRVConstants: defaults registration, the environment table and the
// system version strings.
#include <PlumoraData/constants.h>

#include "testing_hooks.h"

#include <foundation/log.h>
#include <foundation/process.h>
#include <foundation/user_defaults.h>

#include <atomic>
#include <mutex>

namespace {

// -1 means not read yet. Values from 0 up are environments, which is what the cached >= 0 test in
// environment() relies on.
std::atomic<PLREnvironment> cachedEnvironment{-1};

// An empty optional means not derived, while an empty string in swVers means derived without
// finding a build. The mutex guards both strings.
struct VersionCache {
    std::mutex mutex;
    std::optional<std::string> swVers;
    std::optional<std::string> productVersion;
};
VersionCache &versions() {
    static VersionCache cache;
    return cache;
}

// Internal production counts as production here. The realm, cookie name, app key and app ID all
// choose through this test, so they switch together.
bool usesTestValues(PLREnvironment e) { return e == PLREnvironmentStaging || e == PLREnvironmentDevelopment; }

} // namespace

// Runs its body once per process. Methods here that read defaults early, environment() and
// _deriveSystemVersion(), call it themselves, so callers need no set-up step.
void PLRSharedConstants::initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::UserDefaults::standard().registerDefaults({
            {PLREnvironmentKey, platform::Value("production")},
            {PLRDevelopmentHostKey, platform::Value(PLRDefaultDevelopmentHost)},
            {PLRShowFormsCountKey, platform::Value(false)},
            {PLRWebViewOverrideKey, platform::Value(true)},
            {PLRShowsAutoFillButtonKey, platform::Value(false)},
            {PLRNetworkLoggerDataKey, platform::Value(false)},
            {PLRNetworkLoggerSpamKey, platform::Value(false)},
        });
    });
}

// The first answer is kept, so a later change of the stored setting has no effect until the cache
// is forgotten. The text must match exactly: "Staging" with a capital falls through to production,
// like any unknown word.
PLREnvironment PLRSharedConstants::environment() {
    PLREnvironment cached = cachedEnvironment.load();
    if (cached >= 0)
        return cached;
    initialize();
    auto text = platform::UserDefaults::standard().stringForKey(PLREnvironmentKey).value_or("");
    PLREnvironment e = PLREnvironmentProduction;
    if (text == "internalProduction")
        e = PLREnvironmentInternalProduction;
    else if (text == "staging")
        e = PLREnvironmentStaging;
    else if (text == "development")
        e = PLREnvironmentDevelopment;
    cachedEnvironment.store(e);
    return e;
}

std::optional<platform::URL> PLRSharedConstants::sprantleURL() {
    PLRDeployment d = PLRDeployment::current();
    switch (environment()) {
    case PLREnvironmentInternalProduction:
        return d.internalProductionPortalURL;
    case PLREnvironmentStaging:
        return d.stagingPortalURL;
    // The host is read from the defaults on each call, unlike the environment itself, so a new
    // host takes effect at once. Without one there is no URL.
    case PLREnvironmentDevelopment: {
        auto host = platform::UserDefaults::standard().stringForKey(PLRDevelopmentHostKey);
        return host ? PLRAcceptablePortalURL(*host) : std::nullopt;
    }
    default:
        return d.productionPortalURL;
    }
}

// Has no value when the portal URL has none, which the development case above can cause.
std::optional<platform::URL> PLRSharedConstants::seedPortalURL() {
    auto base = sprantleURL();
    if (!base)
        return std::nullopt;
    return base->appendingPathComponent("sp");
}

std::string PLRSharedConstants::DSAuthRequestRealm() {
    PLRDeployment d = PLRDeployment::current();
    return usesTestValues(environment()) ? d.testRealm : d.productionRealm;
}

std::string PLRSharedConstants::DSCookieName() {
    return usesTestValues(environment()) ? "myztinfo-uat" : "myztinfo";
}

// Takes the cache mutex itself, so a caller must have released it first: std::mutex cannot be
// locked twice by one thread.
void PLRSharedConstants::_deriveSystemVersion() {
    initialize();
    auto &cache = versions();
    std::lock_guard lock(cache.mutex);
    // Set before anything can fail, so swVers() finds a value afterwards and does not derive
    // again, even when the dictionary cannot be read.
    cache.swVers = std::string();
    auto override = platform::UserDefaults::standard().stringForKey(PLRBuildOverrideKey);
    auto dictionary = platform::process::systemVersionDictionary();
    // An override wins even when the dictionary was read successfully.
    if (override) {
        cache.swVers = *override;
    } else if (dictionary.ok()) {
        const platform::Value &v = *dictionary;
        cache.swVers = v["ProductBuildVersion"].textOr("");
        // A missing version leaves the field unset instead of empty, so productVersion() reports
        // no value and derives again on its next call.
        if (const auto *product = v.find("ProductVersion"); product && product->isText())
            cache.productVersion = *product->asText();
    } else {
        platform::log::toStderr("**** ERROR **** Can't get version dictionary\n");
    }
}

// The first lock sits in its own block so that it is released before _deriveSystemVersion() locks
// the same mutex. Two threads may both derive; the later one overwrites the earlier.
std::optional<std::string> PLRSharedConstants::swVers() {
    {
        auto &cache = versions();
        std::lock_guard lock(cache.mutex);
        if (cache.swVers)
            return cache.swVers;
    }
    _deriveSystemVersion();
    std::lock_guard lock(versions().mutex);
    return versions().swVers;
}

std::optional<std::string> PLRSharedConstants::productVersion() {
    {
        auto &cache = versions();
        std::lock_guard lock(cache.mutex);
        if (cache.productVersion)
            return cache.productVersion;
    }
    _deriveSystemVersion();
    // Held until the return value has been copied out, so a concurrent derivation or reset cannot
    // change the string during the copy.
    std::lock_guard lock(versions().mutex);
    return versions().productVersion;
}

// Makes the next calls read the environment and versions afresh. The defaults registered by
// initialize() are not registered again, since its once flag stays set.
void PlumoraData::detail::forgetSharedConstantsCaches() {
    cachedEnvironment.store(-1);
    auto &cache = versions();
    std::lock_guard lock(cache.mutex);
    cache.swVers.reset();
    cache.productVersion.reset();
}

// Components are fractions of 1, so 151 of 255 is about 0.59. The static lets callers keep the
// reference.
const PLRColor &PLRVConstants::tintColor() {
    static const PLRColor color{151.0 / 255.0, 70.0 / 255.0, 222.0 / 255.0, 1.0};
    return color;
}

// No value results both when there is no application bundle and when the bundle lacks the
// document.
std::optional<platform::URL> PLRVConstants::currentVelomarLegalDoc() {
    auto bundle = PLRApplicationBundle();
    auto path = bundle ? bundle->pathForResource("EA1124_Plumora_Temp", "rtf") : std::nullopt;
    if (!path)
        return std::nullopt;
    return platform::URL::fileURL(*path);
}

std::string PLRVConstants::DSAuthAppKey() {
    PLRDeployment d = PLRDeployment::current();
    return usesTestValues(environment()) ? d.testAppKey : d.productionAppKey;
}

int64_t PLRVConstants::DSAuthAppID() { return usesTestValues(environment()) ? 1912 : 3464; }
