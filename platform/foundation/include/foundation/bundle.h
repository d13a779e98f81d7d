// Bundles: a folder of resources with an "Info.plist" info dictionary and localisations in
// "<lang>.lproj" folders. The main bundle is the program's `resources/` folder beside its binary,
// or "<Name>.bundle" beside it.
//
// Invariants:
// - Bundle paths are host paths (bundles ship with the build, not on the device).
// - Resource lookups try the bundle's top level (or the given folder) first, then the preferred
//   localisations in order, the development localisation, then "Base".
// - String lookups try the preferred localisations, the development localisation, then "Base".
// - A string table is read once per bundle and language; a malformed one reads empty, logged once.
// - Safe to use from any thread.
#pragma once

#include <foundation/strings_table.h>
#include <foundation/value.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Bundle {
public:
    // The main bundle; a bundle with no files when the program has no resources.
    static std::shared_ptr<Bundle> main();
    // A bundle at a host folder (nullptr when the folder does not exist). Bundles are kept by path.
    static std::shared_ptr<Bundle> atPath(const std::string &path);

    explicit Bundle(std::string path);

    const std::string &path() const { return path_; }
    const Value &infoDictionary() const;
    std::optional<std::string> bundleIdentifier() const;
    std::optional<Value> objectForInfoDictionaryKey(std::string_view key) const;

    // "CFBundleDevelopmentRegion" of the info dictionary, else "en".
    std::string developmentLocalization() const;
    // The "<lang>.lproj" folders present (read once, as the tables are), without the suffix.
    std::vector<std::string> localizations() const;
    // The device languages that the bundle has, in preference order, then the development one.
    std::vector<std::string> preferredLocalizations() const;

    // The host path of "<name>.<type>" (type may be empty, or already part of the name).
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type,
                                               std::string_view folder = {},
                                               std::optional<std::string> localization = std::nullopt) const;
    std::vector<std::string> pathsForResources(std::string_view type, std::string_view folder = {}) const;

    // The key's text from "<lang>.lproj/<table>.strings" (table "Localizable" when empty). A missing
    // key gives `value` unless it is empty, else the key.
    std::string localizedString(std::string_view key, std::string_view value = {},
                                std::string_view table = {}) const;

private:
    const StringsTable &table(const std::string &localization, const std::string &table) const;

    std::string path_;
    mutable std::mutex mutex_;
    mutable std::optional<Value> info_;
    mutable std::map<std::string, StringsTable> tables_;
    // Read once, like the tables: every string looked up asks which localizations there are.
    mutable std::optional<std::vector<std::string>> localizations_;
};

} // namespace platform
