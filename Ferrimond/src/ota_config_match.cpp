// Choosing the configuration of a "TaskingConfigurations" body that matches this device.
#include <Ferrimond/log.h>
#include <Ferrimond/metadata.h>
#include <Ferrimond/ota_task.h>

#include <foundation/regex.h>

#include <sys/utsname.h>

using platform::Value;

namespace ferrimond {

namespace {

// Peer-supplied patterns run under the regex step limit; neither a compile error nor a time-out matches.
bool selectorMatches(const Value &configuration, const char *selector,
                     const std::optional<std::string> &deviceValue) {
    const Value *pattern = configuration.find(selector);
    // A selector left out accepts any value the device has, but not a device without one: with no
    // country known, even a configuration lacking "Country" is passed over.
    if (!pattern)
        return deviceValue.has_value();
    if (!deviceValue)
        return false;
    // A pattern that is not text, such as a number, is used in its described form.
    const std::string patternText = pattern->isText() ? *pattern->asText() : pattern->description();
    auto regex = platform::Regex::compile(patternText);
    if (!regex.ok()) {
        logf(kError, "Invalid regex '%@'", patternText);
        return false;
    }
    // The pattern may match any part of the value: "12A" also accepts the build "112A5" unless it
    // carries anchors.
    auto found = regex->matchesAnywhere(*deviceValue);
    if (!found.ok()) {
        if (found.error().code() == platform::kRegexTimeOutError)
            logf(kError, "Regex '%@' timed out", patternText);
        else
            logf(kError, "Invalid regex '%@'", patternText);
        return false;
    }
    return *found;
}

// A failed call gives nullopt, and then no configuration can pass the "Product" selector.
std::optional<std::string> machineName() {
    struct utsname name {};
    if (::uname(&name) != 0)
        return std::nullopt;
    return std::string(name.machine);
}

} // namespace

// Walks the list in order and returns the content of the first configuration whose three selectors
// all match, so a general entry placed early hides the specific ones behind it. The device's facts
// are gathered once, before the loop. A body that is not an array, or has no match, gives nullopt.
std::optional<Value> OTATask::findFirstMatchingConfig(const Value &configurations) {
    const auto *list = configurations.asArray();
    if (!list)
        return std::nullopt;
    const std::optional<std::string> country = SRXMetadata::localeCountryCode();
    const Value versions = SRXMetadata::versionDictionary();
    const std::optional<std::string> build =
        versions["ProductBuildVersion"].isText()
            ? std::optional<std::string>(*versions["ProductBuildVersion"].asText())
            : std::nullopt;
    const std::optional<std::string> product = machineName();
    for (size_t i = 0; i < list->size(); ++i) {
        const Value &configuration = (*list)[i];
        // An entry of another type is skipped but still counts towards the number logged below.
        if (!configuration.isDictionary())
            continue;
        if (!selectorMatches(configuration, "Country", country) ||
            !selectorMatches(configuration, "OS Version", build) ||
            !selectorMatches(configuration, "Product", product))
            continue;
        // Without a text description the log names the position, counted from 1: index 0 is
        // "Config #1".
        if (const auto *description = configuration["Description"].asText())
            logf(kInfo, "First matching config: %@", *description);
        else
            logf(kInfo, "First matching config: Config #%d", static_cast<int>(i + 1));
        // The content is not checked, and the search ends here whatever it holds.
        return configuration["ConfigurationContent"];
    }
    return std::nullopt;
}

} // namespace ferrimond
