// sondex-host: a host of the extension programs in the device root named by DEVICE_ROOT.
//
//   sondex-host run-all --fixtures <folder>   every extension
//   sondex-host run <Program>... --fixtures <folder>
//
// It copies the fixture tree into the root (a file at <folder>/a/b becomes the device's /a/b),
// installs the programs of this build and their stand-ins (sondex_standins::install, with itself
// as a host), owns a virtual clock that the programs follow, starts xpclaunch and the Bluetooth
// daemon's stand-in, and for each extension prints its "info" and what "attachmentsWithParams"
// gives:
//   com.corvane.Sondex.Syslog info: loggingConsent YES, allowUserAttachmentSelection NO, ...
//   com.corvane.Sondex.Syslog: 1 item syslog.2026-01-01-00000000.log
// Exit status: 0 when every extension answered both, 1 otherwise, 2 for a bad command line.
#include <SondexStandins/host_calls.h>
#include <SondexStandins/installer.h>
#include <SondexStandins/processes.h>

#include <foundation/clock.h>
#include <foundation/files.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: sondex-host run-all --fixtures <folder>\n"
                         "       sondex-host run <Program>... --fixtures <folder>\n");
    return 2;
}

const char *yesNo(const platform::Value &value) { return value.asBool().value_or(false) ? "YES" : "NO"; }

bool report(const std::string &program, const std::string &buildDir) {
    auto identifier = sondex_standins::identifierOf(buildDir, program);
    if (!identifier.ok()) {
        std::printf("%s: %s\n", program.c_str(), identifier.error().localizedDescription().c_str());
        return false;
    }
    // Collecting may sleep (20 s) or wait for a service (60 s, 120 s) on the clock the programs follow.
    const sondex_standins::Pace pace(platform::seconds(150));
    auto info =
        sondex_standins::call(*identifier, SDQWire::Operation::Info, platform::Value::dictionary(), pace);
    auto value = info.ok() ? SDQWire::decodeValue(*info) : platform::Result<platform::Value>(info.error());
    if (!value.ok()) {
        std::printf("%s info: %s\n", identifier->c_str(), value.error().localizedDescription().c_str());
        return false;
    }
    std::printf("%s info: loggingConsent %s, allowUserAttachmentSelection %s, canGenerateNewAttachment %s\n",
                identifier->c_str(), yesNo((*value)[SDQWire::kLoggingConsentKey]),
                yesNo((*value)[SDQWire::kAllowUserAttachmentSelectionKey]),
                yesNo((*value)[SDQWire::kCanGenerateNewAttachmentKey]));
    std::fflush(stdout);
    auto items = sondex_standins::gather(*identifier, platform::Value::dictionary(), pace);
    if (!items) {
        std::printf("%s: no answer\n", identifier->c_str());
        return false;
    }
    std::string line =
        *identifier + ": " + std::to_string(items->size()) + (items->size() == 1 ? " item" : " items");
    for (size_t i = 0; i < items->size(); ++i)
        line += (i ? ", " : " ") + (*items)[i]->path.lastPathComponent();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const char *root = std::getenv("DEVICE_ROOT");
    if (args.empty() || !root || !*root)
        return usage();
    std::string fixtures;
    std::vector<std::string> programs;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--fixtures" && i + 1 < args.size())
            fixtures = args[++i];
        else if (args[0] == "run" && args[i].rfind("--", 0) != 0)
            programs.push_back(args[i]);
        else
            return usage();
    }
    if ((args[0] != "run-all" && args[0] != "run") || (args[0] == "run" && programs.empty()))
        return usage();
    if (args[0] == "run-all")
        programs = sondex_standins::extensionPrograms();

    const std::string buildDir = sondex_standins::buildDirOfThisProgram();
    if (!fixtures.empty())
        if (auto copied = sondex_standins::copyFixtures(fixtures); !copied.ok()) {
            std::fprintf(stderr, "sondex-host: %s\n", copied.error().localizedDescription().c_str());
            return 1;
        }
    sondex_standins::Installation installation;
    installation.buildDir = buildDir;
    installation.extensions = programs;
    installation.hosts = {std::filesystem::read_symlink("/proc/self/exe").string()};
    installation.supportLibrary = true;
    if (auto installed = sondex_standins::install(installation); !installed.ok()) {
        std::fprintf(stderr, "sondex-host: %s\n", installed.error().localizedDescription().c_str());
        return 1;
    }
    sondex_standins::ownVirtualClock();
    sondex_standins::Processes processes(buildDir);
    std::string why;
    if (!processes.startLauncher(&why) || !processes.startBluetoothHub(&why)) {
        std::fprintf(stderr, "sondex-host: %s\n", why.c_str());
        return 1;
    }
    bool all = true;
    for (const auto &program : programs)
        all = report(program, buildDir) && all;
    processes.stop();
    return all ? 0 : 1;
}
