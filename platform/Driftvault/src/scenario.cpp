// Scenario files of the framework's stand-in.
#include "scenario.h"

#include <foundation/files.h>
#include <foundation/log.h>
#include <foundation/plist.h>

namespace Driftvault::detail {

// Loads and stores scenario dictionaries as property lists and turns their error entries into
// error objects. Reading yields a dictionary in every case, so callers can look up keys without
// checking for failure first.
platform::Value readScenario(const std::string &devicePath) {
    auto bytes = platform::files::readFile(devicePath);
    if (!bytes.ok())
        return platform::Value::dictionary();
    auto value = platform::plist::readValue(*bytes);
    if (!value.ok() || !value->isDictionary()) {
        platform::log::toSystemLog(platform::log::Level::Error, "Driftvault",
                                   "unreadable scenario " + devicePath + ": taken as empty");
        return platform::Value::dictionary();
    }
    return *value;
}

void writeScenario(const std::string &devicePath, const platform::Value &scenario) {
    // A scenario that cannot be serialized leaves the existing file as it was.
    auto bytes = platform::plist::write(scenario, platform::plist::Format::XML);
    if (!bytes.ok())
        return;
    // For "/var/db/driftvault/shares.plist" the folder is "/var/db/driftvault". The result of
    // creating it is ignored, because a folder that is still missing shows up as a failed write
    // below.
    auto folder = devicePath.substr(0, devicePath.rfind('/'));
    (void)platform::files::createFolder(folder);
    auto written = platform::files::writeAtomically(devicePath, *bytes);
    if (!written.ok())
        platform::log::toSystemLog(platform::log::Level::Error, "Driftvault",
                                   "cannot write " + devicePath + ": " + written.error().description());
}

std::optional<platform::Error> scenarioError(const platform::Value *entry) {
    if (!entry || !entry->isDictionary())
        return std::nullopt;
    // Any dictionary counts as an error, even an empty one, which gives domain "DVTErrorDomain"
    // and code 1.
    platform::Error error((*entry)["domain"].textOr("DVTErrorDomain"),
                          (*entry)["code"].asInt64().value_or(1));
    if (const platform::Value *text = entry->find("description"); text && text->isText())
        error.setInfo(platform::kLocalizedDescriptionKey, *text);
    // Nested errors are built by recursion, which ends at the first entry without an "underlying"
    // dictionary.
    if (auto underlying = scenarioError(entry->find("underlying")))
        error.setUnderlyingError(*underlying);
    return error;
}

} // namespace Driftvault::detail
