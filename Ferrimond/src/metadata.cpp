// SRXMetadata: device facts from the device properties, the kernel, the version dictionaries, the
// locale and "com.corvane.da".
#include <Ferrimond/constants.h>
#include <Ferrimond/log.h>
#include <Ferrimond/metadata.h>

#include <Tessivo/device_property.h>

#include <foundation/preferences.h>
#include <foundation/process.h>

#include <sys/utsname.h>

namespace ferrimond {

namespace {

// Looks up facts about the device and hands them out, by method or by key through valueForKey().
// Most are found once and then kept in members under mutex_, where an outer optional tells "not
// looked up yet" from "looked up and absent", so an absent value is not sought again. osBuild()
// and osVersion() draw on the same version dictionary and share the kept build. The two group
// settings are not kept: each call reads the preferences anew.
std::optional<std::string> textProperty(const char *key) {
    auto value = Tessivo::deviceProperty(key);
    if (value && value->isText() && !value->asText()->empty())
        return *value->asText();
    return std::nullopt;
}

// Synchronizes first so that a change made by another process is seen. A value that is not text is
// logged and counts as missing, while an empty text is returned as it is, unlike in
// textProperty().
std::optional<std::string> testGroup(const char *key, const char *complaint) {
    platform::preferences::synchronize(kDaDomain);
    auto value = platform::preferences::copyValue(key, kDaDomain);
    if (!value)
        return std::nullopt;
    if (!value->isText()) {
        logf(kError, "%s", complaint);
        return std::nullopt;
    }
    return *value->asText();
}

} // namespace

// Prefers the server dictionary, then the system one. With neither, the result is an empty
// dictionary, so callers can look up keys without a check of their own.
platform::Value SRXMetadata::versionDictionary() {
    if (auto server = platform::process::serverVersionDictionary())
        return *server;
    auto system = platform::process::systemVersionDictionary();
    return system.ok() ? *system : platform::Value::dictionary();
}

std::optional<std::string> SRXMetadata::localeCountryCode() {
    // "language[_Country][@...]" with a two-letter or three-digit region.
    std::string locale = platform::process::locale();
    // "zh_Hans_CN.UTF-8" becomes "zh_Hans_CN" here, then "Hans_CN" after the language and "CN"
    // after the script. A plain "C" has no separator and so no country.
    locale = locale.substr(0, locale.find_first_of("@."));
    size_t separator = locale.find_first_of("_-");
    if (separator == std::string::npos)
        return std::nullopt;
    std::string rest = locale.substr(separator + 1);
    // A script subtag ("zh_Hans_CN") comes before the region.
    if (size_t next = rest.find_first_of("_-"); next != std::string::npos && next == 4)
        rest = rest.substr(next + 1);
    // Cuts off a variant after the region: "ca_ES_VALENCIA" gives "ES".
    rest = rest.substr(0, rest.find_first_of("_-"));
    // Only the length is checked. "zh_Hans" ends here, since its four-letter script has no region
    // after it.
    if (rest.size() != 2 && rest.size() != 3)
        return std::nullopt;
    return rest;
}

bool SRXMetadata::isInternalInstall() {
    std::lock_guard lock(mutex_);
    if (!internal_) {
        auto value = Tessivo::deviceProperty("InternalBuild");
        // A property that is missing or not a boolean counts as not internal, and that answer is
        // kept too.
        internal_ = value && value->asBool().value_or(false);
    }
    return *internal_;
}

std::string SRXMetadata::machineConfig() {
    std::lock_guard lock(mutex_);
    if (!machine_) {
        // The machine name as a 64-byte buffer holds it.
        struct utsname name {};
        machine_ = ::uname(&name) == 0 ? std::string(name.machine).substr(0, 63) : std::string();
    }
    return *machine_;
}

std::optional<std::string> SRXMetadata::osBuild() {
    {
        // This lock ends with its block, so the dictionary is read without holding mutex_.
        std::lock_guard lock(mutex_);
        if (osBuild_)
            return *osBuild_;
    }
    platform::Value versions = versionDictionary();
    std::lock_guard lock(mutex_);
    // Another thread may have filled in the build while the lock was free; the value already there
    // stays.
    if (!osBuild_) {
        const auto *build = versions["ProductBuildVersion"].asText();
        osBuild_ = build ? std::optional<std::string>(*build) : std::nullopt;
    }
    return *osBuild_;
}

std::string SRXMetadata::osVersion() {
    {
        std::lock_guard lock(mutex_);
        if (osVersion_)
            return *osVersion_;
    }
    platform::Value versions = versionDictionary();
    auto piece = [&](const char *key) {
        const auto *text = versions[key].asText();
        return text ? *text : std::string("???");
    };
    std::string text =
        piece("ProductName") + " " + piece("ProductVersion") + " (" + piece("ProductBuildVersion") + ")";
    std::lock_guard lock(mutex_);
    osVersion_ = text;
    // The dictionary is already at hand, so the build is kept as well and a later osBuild() need
    // not read it again.
    if (!osBuild_) {
        const auto *build = versions["ProductBuildVersion"].asText();
        osBuild_ = build ? std::optional<std::string>(*build) : std::nullopt;
    }
    return *osVersion_;
}

std::optional<std::string> SRXMetadata::faultledgerKey() {
    std::lock_guard lock(mutex_);
    if (!faultledgerKey_)
        faultledgerKey_ = textProperty("InverseDeviceID");
    return *faultledgerKey_;
}

std::optional<std::string> SRXMetadata::kovDeviceIdentifier() { return faultledgerKey(); }

std::optional<std::string> SRXMetadata::systemId() {
    // Asked before the lock is taken, because isInternalInstall() locks mutex_ itself. On other
    // installs "UniqueDeviceID" is not looked up at all.
    const bool internal = isInternalInstall();
    std::lock_guard lock(mutex_);
    if (!systemId_)
        systemId_ = internal ? textProperty("UniqueDeviceID") : std::nullopt;
    return *systemId_;
}

std::optional<std::string> SRXMetadata::uiCountryCode() {
    std::lock_guard lock(mutex_);
    if (!country_)
        country_ = localeCountryCode();
    return *country_;
}

std::optional<std::string> SRXMetadata::automatedDeviceGroup() {
    return testGroup("AutomatedDeviceGroup", "Automated Device Group must be an QOBString");
}

std::optional<std::string> SRXMetadata::experimentGroup() {
    return testGroup("ExperimentGroup", "Experiment Group must be an QOBString");
}

// `known` tells an unknown key from a known one without a value, as both return nullopt. It is
// written without a check and must not be null. Keys match by exact case.
std::optional<std::string> SRXMetadata::valueForKey(const std::string &key, bool *known) {
    *known = true;
    if (key == "faultledgerKey")
        return faultledgerKey();
    if (key == "osVersion")
        return osVersion();
    if (key == "osBuild")
        return osBuild();
    if (key == "systemId")
        return systemId();
    if (key == "kovDeviceIdentifier")
        return kovDeviceIdentifier();
    if (key == "machineConfig")
        return machineConfig();
    if (key == "uiCountryCode")
        return uiCountryCode();
    if (key == "ExperimentGroup")
        return experimentGroup();
    if (key == "AutomatedDeviceGroup")
        return automatedDeviceGroup();
    *known = false;
    return std::nullopt;
}

} // namespace ferrimond
