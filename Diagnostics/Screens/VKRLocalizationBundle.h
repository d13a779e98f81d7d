// VKRLocalizationBundle: the strings table the session downloads at its start, in the bundle
// "/var/mobile/Documents/Localization.bundle" (a device path: the table is read with foundation's
// strings-table reader, not as a program bundle), and the application's own texts.
//
// Invariants:
// - No bundle folder: every downloaded text is empty. A bundle without a readable table, or a key
//   the table lacks: the key itself.
// - The table is read again whenever its file changed (size, time or inode), so a new session's
//   download is seen without a restart; lookups are safe from any thread.
#pragma once

#include <foundation/bundle.h>
#include <foundation/url.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Diagnostics {

inline constexpr const char *kVKRLocalizationBundlePath = "/var/mobile/Documents/Localization.bundle";
inline constexpr const char *kVKRLocalizationTablePath =
    "/var/mobile/Documents/Localization.bundle/Base.lproj/Localizable.strings";

class VKRLocalizationBundle {
public:
    static VKRLocalizationBundle &shared();
    // The bundle's file URL, which the shell hands to saveLocalizationToBundleURL:.
    static platform::URL bundleURL();

    std::string localizedString(std::string_view key);
    // The table's own text for the key: none without a bundle, a table or the key.
    std::optional<std::string> tableText(std::string_view key);

private:
    struct Table;
    std::mutex mutex_;
    std::shared_ptr<const Table> table_;
    std::shared_ptr<const Table> current();
};

// The application's own bundle (its "Base.lproj/Localizable.strings" and images).
std::shared_ptr<platform::Bundle> VKRApplicationBundle();
// The application's own text for a key (the key when the table lacks it).
std::string VKRApplicationString(std::string_view key);
// A text of the downloaded table.
inline std::string VKRDownloadedString(std::string_view key) {
    return VKRLocalizationBundle::shared().localizedString(key);
}

} // namespace Diagnostics
