// diag-demo: the diagnostics client's whole road against the server stand-in, as processes in a
// temporary device root (what `make diag-demo` runs). It starts diagserver-standin with its
// fixtures, points "com.corvane.Diagnostics" at it ("Server" 5), runs diagctl through the session,
// enrolment, profile, two status rounds, results, a 1 MiB result file, an asset twice and the
// strings, prints diagctl's line for each exchange and the stand-in's request count, and exits 0
// when every exchange did what it should and the stand-in saw no violation.
#include <testing/diagserver/child_process.h>

#include <foundation/preferences.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using testing_diagserver::ChildProcess;

constexpr const char *kScript = R"({
  "devices": {"F2LPHONE0001": "D-PHONE", "FHWRIST00042": "D-WRIST"},
  "status": {"D-PHONE": [{"command": "StartNewTest", "testId": 3743}, {"command": "SendTestResults"}]}
})";

struct Step {
    std::vector<std::string> arguments;
    std::string expected; // the start of the line diagctl must print
};

// Runs diagctl once; prints its line; true when it exited 0 with the expected line.
bool runStep(const Step &step, std::string *line = nullptr) {
    std::vector<std::string> args = {DIAGCTL_PROGRAM};
    args.insert(args.end(), step.arguments.begin(), step.arguments.end());
    ChildProcess diagctl(std::move(args));
    auto [lines, status] = diagctl.finish();
    for (const auto &l : lines)
        std::printf("%s\n", l.c_str());
    std::fflush(stdout);
    const bool ok = status == 0 && lines.size() == 1 && lines[0].rfind(step.expected, 0) == 0;
    if (!ok)
        std::fprintf(stderr, "diag-demo: expected \"%s...\", exit %d\n", step.expected.c_str(), status);
    if (line && !lines.empty())
        *line = lines[0];
    return ok;
}

} // namespace

int main() {
    std::string root = (std::filesystem::temp_directory_path() / "diag-demo.XXXXXX").string();
    if (!mkdtemp(root.data())) {
        std::perror("diag-demo: mkdtemp");
        return 1;
    }
    setenv("DEVICE_ROOT", root.c_str(), 1);
    std::ofstream(root + "/script.json") << kScript;

    ChildProcess standin({DIAGSERVER_STANDIN_PROGRAM, "--fixtures", DIAGSERVER_FIXTURES_DIR, "--script",
                          root + "/script.json"});
    const std::string base = standin.line();
    if (!standin.started() || base.empty()) {
        std::fprintf(stderr, "diag-demo: diagserver-standin did not start\n");
        return 1;
    }
    std::printf("diagserver-standin at %s\n", base.c_str());
    bool ok =
        platform::preferences::setValue("Server", platform::Value(5), "com.corvane.Diagnostics").ok() &&
        platform::preferences::setValue("CustomServerURL", platform::Value(base), "com.corvane.Diagnostics")
            .ok();

    std::string session;
    ok = ok && runStep({{"session", "F2LPHONE0001:phone", "FHWRIST00042"}, "session "}, &session);
    const std::string id = session.size() > 8 ? session.substr(8) : "";
    auto in = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--session", id});
        return arguments;
    };

    // A 1 MiB result file where the engine keeps its logs.
    const std::string log = "/var/mobile/Library/Logs/log.txt";
    std::filesystem::create_directories(root + "/var/mobile/Library/Logs");
    {
        std::ofstream out(root + log, std::ios::binary);
        for (int i = 0; i < (1 << 20); ++i)
            out.put(static_cast<char>('a' + i % 26));
    }
    const std::vector<Step> steps = {
        {in({"enroll", "F2LPHONE0001:phone", "FHWRIST00042"}),
         "enroll: F2LPHONE0001=D-PHONE FHWRIST00042=D-WRIST"},
        {in({"profile", "D-PHONE", "D-WRIST"}), "profile: D-PHONE=accepted D-WRIST=accepted"},
        {in({"status", "D-PHONE", "Idle"}), "status D-PHONE Idle: StartNewTest test 3743"},
        {in({"status", "D-PHONE", "TestCompleted", "3743", "100"}),
         "status D-PHONE TestCompleted: SendTestResults"},
        {in({"results", "D-PHONE", "3743", R"({"logs": "sent as a file"})"}), "results 3743: accepted"},
        {in({"upload", log, "3743", "D-PHONE"}), "upload 3743 log.txt: confirmed, deleted"},
        {in({"asset", "tone.txt", "D-PHONE"}), "asset tone.txt: 28 bytes, downloaded"},
        {in({"asset", "tone.txt", "D-PHONE"}), "asset tone.txt: 28 bytes, from disk"},
        {in({"strings", "/var/mobile/Documents/Localization.bundle"}), "strings: "},
    };
    for (const auto &step : steps)
        ok = runStep(step) && ok;

    auto [lines, status] = standin.finish(SIGTERM);
    for (const auto &l : lines)
        std::printf("%s\n", l.c_str());
    std::fflush(stdout);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return ok && status == 0 ? 0 : 1;
}
