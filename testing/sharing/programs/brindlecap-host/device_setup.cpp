/*
 * Prepares a device root for a run of the host, and starts and stops the launcher process in it. A
 * scenario name becomes a dictionary, which layOut files under the document's path, beside the
 * entitlement and service plists; startLauncher then spawns xpclaunch and watches its log until it
 * is ready. The files go in before the launcher starts, and the pid from startLauncher is later
 * handed to stopLauncher. Failures come back as text from layOut and as 0 from startLauncher.
 */
#include "device_setup.h"

#include <Panelry/remote_driver.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace brindlecap_host {
namespace {

using platform::Value;

constexpr const char *kEntitlement = "com.corvane.private.driftvault.sharing-interface";
constexpr const char *kLauncherLog = "/var/log/xpclaunch.log";

// Resolves the running executable, so sibling programs are found whatever the working directory or
// argv[0] is.
std::filesystem::path ownFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

Value errorEntry(const char *domain, int64_t code, const char *description,
                 std::optional<Value> underlying = std::nullopt) {
    Value entry = Value::dictionary({{"domain", domain}, {"code", code}, {"description", description}});
    if (underlying)
        entry.set("underlying", std::move(*underlying));
    return entry;
}

std::optional<std::string> writePlist(const std::string &devicePath, const Value &value) {
    auto bytes = platform::plist::write(value, platform::plist::Format::XML);
    if (!bytes.ok())
        return "cannot write " + devicePath;
    auto folder = std::filesystem::path(devicePath).parent_path().string();
    if (!platform::files::createFolder(folder).ok() ||
        !platform::files::writeAtomically(devicePath, *bytes, 0644).ok())
        return "cannot write " + devicePath;
    return std::nullopt;
}

// A plist dictionary of the root, or an empty one.
Value readDictionary(const std::string &devicePath) {
    auto bytes = platform::files::readFile(devicePath);
    if (!bytes.ok())
        return Value::dictionary();
    auto value = platform::plist::readValue(*bytes);
    // A file that does not parse, or holds something other than a dictionary, counts as empty, so
    // layOut's write then replaces it.
    return value.ok() && value->isDictionary() ? *value : Value::dictionary();
}

std::string launcherLog() {
    auto host = platform::device::hostPath(kLauncherLog);
    std::ifstream in(host.ok() ? *host : std::string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

// An empty dictionary and no value differ here: "new" is a known scenario with nothing set, while
// nullopt makes the option parser refuse the name.
std::optional<Value> scenarioEntry(const std::string &name) {
    if (name == "new")
        return Value::dictionary();
    if (name == "private" || name == "view" || name == "edit")
        return Value::dictionary({{"permission", name == "private" ? 1 : name == "view" ? 2 : 3}});
    if (name == "create-fails")
        return Value::dictionary(
            {{"createError", errorEntry("NMQErrorDomain", 4, "The network connection failed.")}});
    if (name == "lookup-fails")
        return Value::dictionary(
            {{"lookupError", errorEntry("DVTDriftvaultErrorDomain", 17, "The share is unavailable.",
                                        errorEntry("NMQErrorDomain", 3, "The network is unavailable."))}});
    if (name == "save-fails")
        return Value::dictionary(
            {{"saveError", errorEntry("DVTDriftvaultErrorDomain", 2, "Saving failed.")}});
    return std::nullopt;
}

// The name is appended as it is; the host's option parser has already refused slashes, "." and
// "..".
std::string documentPath(const std::string &name) {
    return "/var/mobile/Library/Mobile Documents/com~corvane~Pages/Documents/" + name;
}

std::optional<std::string> layOut(const std::string &document, const Value &scenario, bool entitled) {
    const std::string path = documentPath(document);
    if (!platform::files::createFolder(std::filesystem::path(path).parent_path().string()).ok() ||
        !platform::files::writeAtomically(path, std::string_view("A document to share.\n")).ok())
        return "cannot write the document " + path;
    // Read, change, write back: entries for other documents stay, and one for the same path is
    // replaced.
    Value shares = readDictionary("/var/db/driftvault/shares.plist");
    shares.set(path, scenario);
    if (auto failed = writePlist("/var/db/driftvault/shares.plist", shares))
        return failed;
    // This program, as its installation would record it.
    Value entitlements = readDictionary("/etc/xpc/entitlements.plist");
    // Unentitled is written as an explicit false, which also replaces a true from an earlier run
    // in the same root.
    entitlements.set(std::filesystem::read_symlink("/proc/self/exe").string(),
                     Value::dictionary({{kEntitlement, entitled}}));
    if (auto failed = writePlist("/etc/xpc/entitlements.plist", entitlements))
        return failed;
    return writePlist("/etc/xpc/services/Brindlecap.plist",
                      Value::dictionary({{"name", "Brindlecap"},
                                         {"program", (ownFolder() / "Brindlecap").string()},
                                         {"services", Value::array({kService})}}));
}

pid_t startLauncher() {
    (void)platform::files::createFolder("/var/log");
    auto log = platform::device::hostPath(kLauncherLog);
    if (!log.ok())
        return 0;
    std::vector<std::string> env;
    // rfind from position 0 matches only a prefix, and the "=" spares longer names that start
    // alike. An inherited socket entry is dropped so that the one added below is the only one.
    for (char **e = environ; *e; ++e)
        if (std::string(*e).rfind(std::string(Panelry::kDriverSocketEnvironment) + "=", 0) != 0)
            env.emplace_back(*e);
    env.push_back(std::string(Panelry::kDriverSocketEnvironment) + "=" + kDriverSocket);
    env.push_back("DEVICE_ROOT=" + platform::device::root());
    // The pointers are taken once env is complete, since a later push_back could move the strings
    // they point into.
    std::vector<char *> envp;
    for (auto &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = (ownFolder() / "xpclaunch").string();
    char *argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncating removes an earlier run's "ready", which would otherwise end the wait below at
    // once.
    posix_spawn_file_actions_addopen(&actions, 2, log->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return 0;
    // However long a loaded machine takes: the wait ends with the "ready" line or with the launcher.
    while (launcherLog().find("ready") == std::string::npos) {
        // WNOHANG gives 0 while the launcher runs and its pid once it has ended, which also reaps
        // it; the caller then has nothing to stop.
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pid;
}

void stopLauncher(pid_t pid) {
    // The 0 of a failed start must not reach kill, where pid 0 signals the caller's whole process
    // group.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

} // namespace brindlecap_host
