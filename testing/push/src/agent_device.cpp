// The agent's device root and launcher (see agent_device.h).
#include <testing/push/agent_device.h>

#include <testing/launcher.h>

#include <testing/push/agent_client.h>
#include <testing/push/standin.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <sys/stat.h>
#include <thread>

namespace testing_push {

using namespace platform;

namespace {

// A file that cannot be opened gives an empty string rather than an error, so the caller has to
// check the content.
std::string readHostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes a property list the launcher trusts: the folder and the file writable by their owner only.
Status writeTrusted(const std::string &devicePath, const Value &value) {
    PLATFORM_TRY_ASSIGN(Data bytes, plist::write(value, plist::Format::XML));
    // The part before the last slash: "/a/b.plist" gives "/a".
    std::string folder = devicePath.substr(0, devicePath.rfind('/'));
    PLATFORM_TRY(files::createFolder(folder, true, 0755));
    // chmod is a system call that knows nothing of the device root, so it needs the host path. It
    // sets the mode explicitly, since a umask or an existing folder could leave another one.
    PLATFORM_TRY_ASSIGN(std::string hostFolder, device::hostPath(folder));
    ::chmod(hostFolder.c_str(), 0755);
    return files::writeAtomically(devicePath, bytes, 0644);
}

// The pid of the agent's last start the log reports.
std::optional<pid_t> lastStart(const std::string &log) {
    const std::string marker = std::string("xpclaunch: started ") + kAgentJobName + " as pid ";
    // Searches from the end, because the log keeps the lines of earlier starts too.
    size_t at = log.rfind(marker);
    if (at == std::string::npos)
        return std::nullopt;
    // atol stops at the first character that is not a digit, so "412" followed by a newline gives
    // 412.
    return static_cast<pid_t>(std::atol(log.c_str() + at + marker.size()));
}

// The closing parenthesis keeps pid 41 from matching a line about pid 412.
std::string endMarker(pid_t pid) {
    return std::string(kAgentJobName) + " (pid " + std::to_string(pid) + ") ";
}

// Waits (yielding) until `found` answers, the launcher is gone or the platform clock passed a minute.
template <typename Found> auto waitFor(pid_t launcher, Found found) -> decltype(found()) {
    // The deadline is on the platform clock, so it follows that clock rather than the time the
    // loop really takes.
    const MonotonicTime deadline = Clock::deadlineAfter(seconds(60));
    for (;;) {
        if (auto result = found())
            return result;
        // Signal 0 only tests whether the process exists. The last call to found() catches a line
        // logged between the first look and the launcher's end.
        if (launcher <= 0 || ::kill(launcher, 0) != 0 || Clock::monotonic() > deadline)
            return found();
        std::this_thread::yield();
    }
}

} // namespace

AgentDevice::~AgentDevice() { stopLauncher(); }

std::string AgentDevice::program(const std::string &name) { return testing_support::buildProgram(name); }

Status AgentDevice::install(const std::vector<std::pair<std::string, Value>> &extra) {
    const std::string agent = program("Hallowick");
    // The bundle ships with the build, outside the device root: read by its host path.
    const std::string text = readHostFile(agent + ".bundle/com.corvane.Hallowick.plist");
    auto configuration = plist::readValue(Data(text.begin(), text.end()));
    if (!configuration.ok() || !configuration->isDictionary())
        return Error::make(kGeneralErrorDomain, 4, "no launcher configuration in " + agent + ".bundle");
    Value config = std::move(configuration).value();
    // The program's path is known only from the build, so it is filled in here before the launcher
    // reads the configuration.
    config.set("program", agent);
    PLATFORM_TRY(writeTrusted(kAgentConfigurationPath, config));

    Value table = Value::dictionary(
        {{program("push-standin"), Value::dictionary({{kPushDaemonEntitlement, true}})},
         {program("hallowick-client"), Value::dictionary({{kAgentClientEntitlement, true}})}});
    // The caller's entries join the table before its single write.
    for (const auto &[executable, entitlements] : extra)
        table.set(executable, entitlements);
    return writeTrusted(kEntitlementsPath, table);
}

bool AgentDevice::startLauncher(std::string *why) {
    launcher_ = testing_support::startLauncher(device::root(), why);
    return launcher_ > 0;
}

void AgentDevice::stopLauncher() { testing_support::stopLauncher(launcher_); }

std::string AgentDevice::launcherLog() const { return testing_support::launcherLog(device::root()); }

// Takes the newest start as running unless the log also holds its end marker. Both searches use
// one copy of the log, so they judge the same moment.
std::optional<pid_t> AgentDevice::agentPid() const {
    const std::string log = launcherLog();
    auto pid = lastStart(log);
    if (!pid || log.find(endMarker(*pid)) != std::string::npos)
        return std::nullopt;
    return pid;
}

// Pass the pid of the earlier start to wait for a restart: with previous 412, a log whose last
// start is 412 keeps waiting and 413 is returned. With no previous pid, any logged start will do.
std::optional<pid_t> AgentDevice::waitForAgentStart(std::optional<pid_t> previous) const {
    return waitFor(launcher_, [&]() -> std::optional<pid_t> {
        auto pid = lastStart(launcherLog());
        return pid && pid != previous ? pid : std::nullopt;
    });
}

// Returns what the log says after the pid on the end line, so "(pid 7) done" gives "done". No
// value means that the line did not come before the wait ended.
std::optional<std::string> AgentDevice::waitForAgentEnd(pid_t pid) const {
    return waitFor(launcher_, [&]() -> std::optional<std::string> {
        const std::string log = launcherLog();
        const std::string marker = endMarker(pid);
        size_t at = log.find(marker);
        if (at == std::string::npos)
            return std::nullopt;
        size_t from = at + marker.size();
        // If the line has no newline yet, the length becomes huge and substr stops at the end of
        // the log.
        return log.substr(from, log.find('\n', from) - from);
    });
}

} // namespace testing_push
