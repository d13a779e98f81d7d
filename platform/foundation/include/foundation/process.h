// Facts about this process and the device: identity, arguments, environment, accounts, process
// names, the system version, locale and time zone, and an exit that tests can intercept.
//
// Invariants:
// - Accounts come from the device root's "/etc/passwd"; the current account is "mobile" (home
//   "/var/mobile") unless a test names another, and an account may lack a home.
// - Locale, languages and time zone are read from DEVICE_LOCALE, DEVICE_LANGUAGES (comma-separated)
//   and TZ on every call, with the defaults "en_US", ["en"] and "UTC".
// - exit() goes through the hook when one is installed and returns if the hook does.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::process {

pid_t pid();
// The base name of the executable ("stallmond").
std::string programName();
// The host path of the executable.
std::string executablePath();
std::vector<std::string> arguments();
std::map<std::string, std::string> environment();
std::string hostName();
// The device's model name (the host's machine type, e.g. "x86_64").
std::string machineName();

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home; // a device path; empty when the account has none
    std::string shell;
};

std::optional<Account> account(std::string_view name);
std::optional<Account> accountForUid(uid_t uid);
std::optional<Account> currentAccount();
std::string currentUserName();
// Tests: the name currentAccount() looks up (nullopt restores "mobile").
void setCurrentUserName(std::optional<std::string> name);

// The name of a process: a test's entry, else its executable's name from /proc, at most 31
// characters; nullopt for no such process.
std::optional<std::string> nameForPid(pid_t pid);
// Tests: a name for a pid (nullopt removes the entry).
void setNameForPid(pid_t pid, std::optional<std::string> name);
// Tests: the pid has no process, whatever the host runs under that number, until
// setNameForPid(pid, ...) replaces or removes the entry. A test's made-up pid that it lets "exit"
// says so with this: removing its name would hand the lookup to the host, where the number may
// belong to any process.
void setNoProcessForPid(pid_t pid);

inline constexpr const char *kSystemVersionPath = "/System/Library/SystemVersion.plist";
// The dictionary stored at kSystemVersionPath.
Result<Value> systemVersionDictionary();
inline constexpr const char *kServerVersionPath = "/System/Library/ServerVersion.plist";
// The dictionary stored at kServerVersionPath; none when there is none (a device that is no server
// has no such file) or it is no readable dictionary.
std::optional<Value> serverVersionDictionary();
// The foundation library's version number.
double foundationVersionNumber();
// Tests: the number foundationVersionNumber() gives (nullopt restores the library's own).
void setFoundationVersionNumber(std::optional<double> version);

std::string locale();
std::vector<std::string> languages();
std::string timeZoneName();

using ExitHook = std::function<void(int status)>;
// nullptr removes the hook.
void setExitHook(ExitHook hook);
void exit(int status);

} // namespace platform::process
