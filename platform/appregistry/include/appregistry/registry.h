// The registry: the records of "/var/db/device/applications.plist", read on every call, and the
// built-in settings record (which claims "prefs" unless the file has a record of that identifier).
#pragma once

#include <appregistry/record.h>

#include <foundation/result.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace appregistry {

inline constexpr const char *kSettingsIdentifier = "com.corvane.Preferences";
inline constexpr const char *kSettingsScheme = "prefs";

class Registry {
public:
    // Every record: the file's, then the built-in ones it does not replace.
    static std::vector<ApplicationRecord> records();
    static std::optional<ApplicationRecord> application(std::string_view identifier);
    static std::optional<ApplicationRecord> extension(std::string_view identifier);
    // The installed application that claims the scheme (the first by identifier).
    static std::optional<ApplicationRecord> applicationClaimingScheme(std::string_view scheme);
    // The application whose executable is this program's (by file name).
    static std::optional<ApplicationRecord> ownApplication();
    // The own application's data container.
    static std::optional<std::string> ownDataContainer();
    // Whether the record is one the registry carries itself.
    static bool isBuiltIn(const ApplicationRecord &record);

    // Writing the file (the device tool and tests): a record added or replaced, or removed.
    static platform::Status install(const ApplicationRecord &record);
    static platform::Status remove(std::string_view identifier);
};

} // namespace appregistry
