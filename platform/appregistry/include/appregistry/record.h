// One installed application or extension as the registry records it, and the records file's form:
// a dictionary from bundle identifier to a record dictionary with the keys below.
//
// Invariants: a record has a non-empty identifier; a field of another kind than its key states is
// read as absent; a record that is not a dictionary is no record.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace appregistry {

namespace keys {
inline constexpr const char *kKind = "Kind";                       // "Application" (default) or "Extension"
inline constexpr const char *kExecutable = "Executable";           // text: the program's file name
inline constexpr const char *kBundlePath = "BundlePath";           // text: device path of the bundle
inline constexpr const char *kDataContainer = "DataContainer";     // text: device path
inline constexpr const char *kPlaceholder = "Placeholder";         // boolean: not installed yet
inline constexpr const char *kBundleVersion = "BundleVersion";     // text
inline constexpr const char *kShortVersion = "ShortVersion";       // text
inline constexpr const char *kURLSchemes = "URLSchemes";           // array of texts
inline constexpr const char *kLaunchService = "LaunchService";     // text: the service a launch goes to
inline constexpr const char *kApplicationType = "ApplicationType"; // "System", "Internal" or "User"
inline constexpr const char *kStoreItemIdentifier = "StoreItemIdentifier";     // integer
inline constexpr const char *kVendorIdentifier = "VendorIdentifier";           // text
inline constexpr const char *kStoreCohort = "StoreCohort";                     // text
inline constexpr const char *kEntitlements = "Entitlements";                   // dictionary
inline constexpr const char *kContainingApplication = "ContainingApplication"; // text (extensions)
} // namespace keys

enum class RecordKind { Application, Extension };

struct ApplicationRecord {
    std::string identifier;
    RecordKind kind = RecordKind::Application;
    std::string executable;
    std::optional<std::string> bundlePath;
    std::optional<std::string> dataContainer;
    bool placeholder = false;
    std::string bundleVersion;
    std::string shortVersion;
    std::vector<std::string> urlSchemes;
    std::string launchService;
    std::string applicationType;
    std::optional<int64_t> storeItemIdentifier;
    std::string vendorIdentifier;
    std::string storeCohort;
    platform::Value entitlements = platform::Value::dictionary();
    std::string containingApplication;

    // Installed: a record that is not a placeholder.
    bool installed() const { return !placeholder; }
    // Whether the bundle is there under the device root.
    bool hasBundleOnDisk() const;
    // Schemes compare without regard to case.
    bool claimsScheme(std::string_view scheme) const;
    // The record's dictionary in the records file.
    platform::Value toValue() const;
};

// The records of a records-file dictionary, in identifier order; anything else gives none.
std::vector<ApplicationRecord> parseRecords(const platform::Value &file);
// One record from its dictionary, or none.
std::optional<ApplicationRecord> parseRecord(std::string identifier, const platform::Value &record);

} // namespace appregistry
