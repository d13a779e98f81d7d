// The registry (see appregistry/registry.h).
#include <appregistry/registry.h>

#include <devicestate/record_file.h>

#include <foundation/path.h>
#include <foundation/process.h>

#include <algorithm>

using platform::Value;

namespace appregistry {

namespace {

// The system's settings screens: part of the home screen, so without a launch service of their own.
ApplicationRecord settingsRecord() {
    // Kind and placeholder keep their defaults, so this counts as an installed application and can
    // claim its scheme. The launch service stays empty, and isBuiltIn relies on that.
    ApplicationRecord settings;
    settings.identifier = kSettingsIdentifier;
    settings.executable = "Preferences";
    settings.urlSchemes = {kSettingsScheme};
    settings.applicationType = "System";
    return settings;
}

std::optional<ApplicationRecord> find(std::string_view identifier, RecordKind kind) {
    // The list is a temporary that lives until the loop ends, so moving the match out of it is
    // fine. Both identifier and kind must agree: an extension's identifier asked for as an
    // application gives none.
    for (auto &record : Registry::records())
        if (record.identifier == identifier && record.kind == kind)
            return std::move(record);
    return std::nullopt;
}

} // namespace

std::vector<ApplicationRecord> Registry::records() {
    std::vector<ApplicationRecord> out;
    // If the file gives nothing, the list starts empty and the built-in record is still added.
    if (auto file = devicestate::read(devicestate::kApplicationsPath))
        out = parseRecords(Value(std::move(*file)));
    // Only the identifier is compared, so a file record of either kind replaces the built-in one.
    // The built-in record goes last, so a file application that also claims "prefs" is found
    // before it.
    for (auto &builtIn : {settingsRecord()})
        if (std::none_of(out.begin(), out.end(),
                         [&](const ApplicationRecord &r) { return r.identifier == builtIn.identifier; }))
            out.push_back(builtIn);
    return out;
}

std::optional<ApplicationRecord> Registry::application(std::string_view identifier) {
    return find(identifier, RecordKind::Application);
}

std::optional<ApplicationRecord> Registry::extension(std::string_view identifier) {
    return find(identifier, RecordKind::Extension);
}

std::optional<ApplicationRecord> Registry::applicationClaimingScheme(std::string_view scheme) {
    // Extensions and placeholders are passed over even if they list the scheme.
    for (auto &record : records())
        if (record.kind == RecordKind::Application && record.installed() && record.claimsScheme(scheme))
            return std::move(record);
    return std::nullopt;
}

std::optional<ApplicationRecord> Registry::ownApplication() {
    // Only the last path component is compared, so the folder the program runs from does not
    // matter. If two records name the same executable, the first one wins.
    const std::string executable = platform::lastPathComponent(platform::process::executablePath());
    for (auto &record : records())
        if (record.kind == RecordKind::Application && !record.executable.empty() &&
            record.executable == executable)
            return std::move(record);
    return std::nullopt;
}

std::optional<std::string> Registry::ownDataContainer() {
    auto own = ownApplication();
    // None can mean that no application matches this program or that its record has no container.
    return own ? own->dataContainer : std::nullopt;
}

bool Registry::isBuiltIn(const ApplicationRecord &record) {
    // The identifier alone is not enough, since the file may hold a record with the same one; a
    // launch service marks it as not built in.
    return record.identifier == kSettingsIdentifier && record.launchService.empty();
}

platform::Status Registry::install(const ApplicationRecord &record) {
    // parseRecord refuses an empty identifier, so such an entry would be written but never read
    // back.
    if (record.identifier.empty())
        return platform::Error::make(platform::kGeneralErrorDomain, platform::kPropertyListWriteInvalidError,
                                     "a record needs an identifier");
    auto written = devicestate::update(devicestate::kApplicationsPath, [&](Value::Dictionary &file) {
        // The whole entry is replaced, not merged: fields that toValue leaves out are gone from
        // the file afterwards.
        file[record.identifier] = record.toValue();
        return true;
    });
    if (!written.ok())
        return written.error();
    return {};
}

platform::Status Registry::remove(std::string_view identifier) {
    auto written = devicestate::update(devicestate::kApplicationsPath, [&](Value::Dictionary &file) {
        // The callback answers whether there was an entry to erase. Erasing a file record with the
        // settings identifier brings the built-in one back in records().
        return file.erase(std::string(identifier)) > 0;
    });
    if (!written.ok())
        return written.error();
    return {};
}

} // namespace appregistry
