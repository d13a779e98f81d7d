// File-backed preferences by domain, user and host, shared between processes.
//
// Invariants:
// - A domain's file lies under the device root at the path of filePath(); a domain that starts with
//   "/" names its file directly (the path plus ".plist") whatever the user and host.
// - Every set rewrites the file at once under an advisory lock on it: read the file, merge the
//   change, write a temporary file, rename it over. Two processes writing one domain keep both keys.
// - Reads come from an in-process copy taken at first use; synchronize() re-reads the file, so
//   another process's write shows after it.
// - Files are written as XML property lists and read as XML or binary. A corrupt file reads empty,
//   is logged once, and is renamed "<name>.bad" before the next write replaces it.
// - Safe to call from any thread.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::preferences {

// The domain whose keys every program sees; its file is ".global-preferences.plist".
inline constexpr const char *kGlobalDomain = ".global-preferences";

struct User {
    enum class Kind { Current, Any, Named };
    Kind kind = Kind::Current;
    std::string name;
    static User current() { return {}; }
    static User any() { return {Kind::Any, {}}; }
    static User named(std::string n) { return {Kind::Named, std::move(n)}; }
};

struct Host {
    enum class Kind { Current, Any, Named };
    Kind kind = Kind::Any;
    std::string name;
    static Host current() { return {Kind::Current, {}}; }
    static Host any() { return {}; }
    static Host named(std::string n) { return {Kind::Named, std::move(n)}; }
};

// The device path of a domain's file:
//   current or named user, any host:    home + "/Library/Preferences/" + domain + ".plist"
//   current or named user, current host: home + "/Library/Preferences/ByHost/" + domain + ".plist"
//   current or named user, named host:  home + "/Library/Preferences/ByHost/" + domain + "." + host +
//   ".plist" any user, any host:                 "/Network/Library/Preferences/" + domain + ".plist" any
//   user, current or named host:    "/Library/Preferences/" + domain + ".plist"
// Without a home folder for the user the path starts "Library/Preferences/" (relative to "/").
std::string filePath(std::string_view domain, const User &user = User::current(),
                     const Host &host = Host::any());

std::optional<Value> copyValue(std::string_view key, std::string_view domain,
                               const User &user = User::current(), const Host &host = Host::any());
// nullopt removes the key.
Status setValue(std::string_view key, std::optional<Value> value, std::string_view domain,
                const User &user = User::current(), const Host &host = Host::any());
// One rewrite that sets `toSet` and removes `toRemove`.
Status setValues(const Value::Dictionary &toSet, const std::vector<std::string> &toRemove,
                 std::string_view domain, const User &user = User::current(), const Host &host = Host::any());
std::vector<std::string> copyKeyList(std::string_view domain, const User &user = User::current(),
                                     const Host &host = Host::any());
Value::Dictionary copyAll(std::string_view domain, const User &user = User::current(),
                          const Host &host = Host::any());
// Re-reads the file; false when it could not be read (or a test made synchronising fail).
bool synchronize(std::string_view domain, const User &user = User::current(), const Host &host = Host::any());

// ---- Reading a stored value as a type (nullopt: not readable as that type) ----
// Booleans: a boolean; a number (non-zero is true); text "YES"/"NO"/"true"/"false" in any case, or
// decimal text (non-zero is true).
std::optional<bool> readBoolean(const Value &v);
// Integers: a number (reals truncated), a boolean (1 or 0), or decimal text.
std::optional<int64_t> readInteger(const Value &v);
// As readInteger, with negatives taken as two's complement.
std::optional<uint64_t> readUnsigned(const Value &v);
// A number, a boolean, or decimal text.
std::optional<double> readDouble(const Value &v);

// ---- Tests ----
// Forgets every in-process copy (as a fresh process would start).
void resetCache();
// Makes synchronize() fail (return false) while on.
void setSynchronizeFails(bool fail);
// How many times synchronize() was called since the last reset.
size_t synchronizeCount();
void resetSynchronizeCount();

} // namespace platform::preferences
