// The browser's folders as the browser extension finds them, each computed once per process.
//
// The container is the extension's own (its record in the application registry, when it names a
// data container of less than 1,024 bytes: the process then counts as containered), else the data
// container of the installed browser "com.corvane.mobileornith", else none.
#pragma once

#include <optional>
#include <string>

inline constexpr const char *kOrnithBrowserIdentifier = "com.corvane.mobileornith";
inline constexpr const char *kOrnithExtensionIdentifier =
    "com.corvane.mobileornith.OrnithDiagnosticExtension";

struct OrnithPaths {
    std::optional<std::string> container;
    bool containered = false;
    std::string library;                  // the container's "Library", else the shared resources' "Library"
    std::string preferencesDomain;        // the browser's preference domain as this process reaches it
    std::optional<std::string> temporary; // the container's "tmp"
};

// Read from the registry now (tests); the functions below keep the first answer.
OrnithPaths OrnithComputePaths();
const OrnithPaths &OrnithPathsOnce();

std::optional<std::string> OrnithContainerPath();
std::string OrnithLibraryPath();
std::string OrnithNonContaineredLibraryPath();
std::string OrnithPreferencesDomain();
// The library's "Ornith", created (with its parents) at the first call.
std::string OrnithSettingsDirectoryPath();
// The settings folder's "SuspendState.plist" with its links resolved; none when that leads out of
// the device root.
std::optional<std::string> OrnithSavedStatePath();
std::optional<std::string> OrnithTemporaryDirectoryPath();
