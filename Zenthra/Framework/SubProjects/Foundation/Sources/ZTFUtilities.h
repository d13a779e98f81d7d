// Preferences and system conveniences of the sign-on library's foundation layer: yes/no and integer
// readings of preference values, hexadecimal texts, the home folder and "~", guarded preference
// reads, the system version and process names.
//
// Invariants:
// - Paths are device paths (resolved under the device root by the platform layer).
// - With home-directory access off, nothing under a user's home is read: only the machine-wide
//   preference file is, straight from disk, and only for the any-user marker.
// - The system version is computed once it is non-zero and kept; a failure (0) is retried.
#pragma once

#include <foundation/preferences.h>
#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

using ZTFUser = platform::preferences::User;
using ZTFHost = platform::preferences::Host;

inline constexpr const char *kZTFSystemVersionPlistPath = "/System/Library/Dravin/SystemVersion.plist";

// ---- Texts, bytes and booleans ----
// Null: no value to read at all (false); a value that is not a boolean by the rules gives nullopt.
std::optional<bool> ZTFGetBooleanValue(const platform::Value *value);
std::optional<bool> ZTFNumberGetBooleanValue(const platform::Value &number);
std::optional<bool> ZTFStringGetBooleanValue(std::string_view text);
bool ZTFConvertCFTypeToInteger(const platform::Value &value, int64_t *out);
// The encodings a C string can be asked for.
enum class ZTFStringEncoding { UTF8, ASCII, ISOLatin1 };
// A NUL-terminated copy of the text in the encoding (the caller frees it with free()), or null for a
// null text, one the encoding cannot hold, or (outside UTF-8, whose bytes are handed out as they
// are) an empty one. Sets *mustFree to true whenever it allocated; never to false.
char *ZTFStringConvertToCString(std::optional<std::string_view> text, ZTFStringEncoding encoding,
                                bool *mustFree);
// Pairs of hexadecimal characters, each read as C's strtol reads it (a leading non-digit gives 0);
// null for an odd length or a null text.
std::optional<platform::Data> ZTFDataCreateFromByteString(std::optional<std::string_view> text);
// Two upper-case digits a byte.
std::string ZTFDataCreateByteString(std::span<const uint8_t> data);

// ---- Home folder ----
bool ZTFGetHomedirAccess();
void ZTFSetHomedirAccess(bool access);
// The home folder (a device path) of the named user, or of the current user for null; null when the
// account or its home is missing or empty.
std::optional<std::string> ZTFCopyHomeDirectoryURLForUser(std::optional<std::string_view> userName);
std::optional<std::string> ZTFStringCreateCopyExpandingTildeInPath(std::optional<std::string_view> path);

// ---- Preferences ----
std::string ZTFPreferencesCopyPreferencesFilePath(std::string_view domain, const ZTFUser &user,
                                                  const ZTFHost &host);
std::optional<platform::Value> ZTFPreferencesCopyValue(std::string_view key, std::string_view domain,
                                                       const ZTFUser &user, const ZTFHost &host,
                                                       const platform::Value *defaults = nullptr);
std::optional<platform::Value> ZTFPreferencesCopyValueDirectlyFromFile(std::string_view folder,
                                                                       std::string_view key,
                                                                       std::string_view domain);
std::optional<platform::Value> ZTFPreferencesCopyDictionaryWithContentsOfFile(std::string_view path,
                                                                              std::string *errorText);
std::optional<platform::Value> ZTFPreferencesCopyArray(std::string_view key, std::string_view domain,
                                                       const ZTFUser &user, const ZTFHost &host,
                                                       const platform::Value *defaults = nullptr);
std::optional<platform::Value> ZTFPreferencesCopyDictionary(std::string_view key, std::string_view domain,
                                                            const ZTFUser &user, const ZTFHost &host,
                                                            const platform::Value *defaults = nullptr);
std::optional<std::string> ZTFPreferencesCopyString(std::string_view key, std::string_view domain,
                                                    const ZTFUser &user, const ZTFHost &host,
                                                    const platform::Value *defaults = nullptr);
bool ZTFPreferencesGetBooleanValue(std::string_view key, std::string_view domain, const ZTFUser &user,
                                   const ZTFHost &host, const platform::Value *defaults, bool *out);
bool ZTFPreferencesGetIntegerValue(std::string_view key, std::string_view domain, const ZTFUser &user,
                                   const ZTFHost &host, const platform::Value *defaults, int64_t *out);
bool ZTFPreferencesGetDoubleValue(std::string_view key, std::string_view domain, const ZTFUser &user,
                                  const ZTFHost &host, const platform::Value *defaults, double *out);
bool ZTFPreferencesSynchronize(std::string_view domain, const ZTFUser &user, const ZTFHost &host);
std::optional<std::string> ZTFCopyHostUUIDString();

// ---- System facts ----
// major × 65536 | minor × 256 | patch; 0 when unreadable.
uint32_t ZTFSystemVersion();
std::optional<platform::Value> ZTFCopySystemVersionDictionary();
std::optional<std::string> ZTFCopySystemVersionString();
std::optional<std::string> ZTFCopySystemVersionDictionaryProductName();
std::optional<std::string> ZTFCopyProcessNameForPID(pid_t pid);
// Tests: forgets the kept system version.
void ZTFSystemVersionResetForTesting();
