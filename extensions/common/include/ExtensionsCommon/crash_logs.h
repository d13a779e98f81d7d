// The crash-log folders and name patterns the crash-log extensions share.
//
// Invariants: a host name or display name put into a pattern is escaped, so it matches only itself;
// only a pattern constant of an extension is put in as a pattern. Display names come from the
// parameters' "SDQExtensionAttachmentsParamDisplayNameKey": texts of 1-255 bytes, at most 32 of
// them; anything else is left out and logged.
#pragma once

#include <foundation/value.h>

#include <optional>
#include <string>
#include <vector>

inline constexpr const char *kSDQUserCrashLogFolder = "/var/mobile/Library/Logs/Faultledger";
inline constexpr const char *kSDQSystemCrashLogFolder = "/Library/Logs/Faultledger";

inline constexpr size_t kSDQMaximumDisplayNames = 32;
inline constexpr size_t kSDQMaximumDisplayNameBytes = 255;

// ".*<host>\.ips.*" without a display name, "<name>.*<host>\.ips.*" with one; `displayName` is put
// in as given (already a pattern), the host name escaped.
std::string SDQCrashLogMatchPattern(const std::optional<std::string> &displayNamePattern,
                                    const std::string &hostName);

// The usable display names of the parameters, in order.
std::vector<std::string> SDQDisplayNames(const platform::Value &parameters);
