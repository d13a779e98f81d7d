// sondex-host run-all on the fixture device: every extension program answers through xpclaunch.
#include <SondexStandins/installer.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sys/wait.h>

namespace {

// The command's output and exit status.
std::pair<std::string, int> run(const std::string &command) {
    std::string output;
    // popen goes through a shell, which the caller's "env" prefix and "2>&1" rely on; the pipe
    // itself carries standard output alone.
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {"", -1};
    char buffer[4096];
    // A count of 0 ends the loop, at end of output or on a read error. Draining before pclose
    // matters: a command blocked on a full pipe would never finish.
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    int status = ::pclose(pipe);
    // A command ended by a signal gives -1, so it can't pass for a clean exit with status 0.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(SondexHostTest, RunAllOnTheFixtureDevicePrintsEveryExtensionsInfoAndItems) {
    const std::string build = sondex_standins::buildDirOfThisProgram();
    // mkdtemp writes the real name over the X's, so this must be a writable array.
    char folder[] = "/tmp/sondex-host-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    // Its own device root and clock, not this test's.
    const std::string command = "env -u DEVICE_CLOCK DEVICE_ROOT=" + std::string(folder) + " " + build +
                                "/bin/sondex-host run-all --fixtures " + SONDEX_FIXTURES + "/device 2>&1";
    auto [output, status] = run(command);
    // The output is already in memory, so the folder can go before the checks, whether they pass
    // or not.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(status, 0) << output;
    const std::vector<std::string> expected = {
        "com.corvane.Sondex.WiFi info: loggingConsent NO, allowUserAttachmentSelection NO, "
        "canGenerateNewAttachment NO",
        "com.corvane.Sondex.WiFi: 1 item wifi-dump-2026-01-01-000000.log",
        "com.corvane.mobileornith.OrnithDiagnosticExtension: 1 item Ornith URLs for All Tabs_",
        "com.corvane.Sondex.Ruinscroll: 1 item SkarveEvent_2026-01-01-000000.ips",
        "com.corvane.Sondex.Baseband: 1 item log-bb-",
        "com.corvane.Sondex.Messages: 1 item Messages-1.log",
        "com.corvane.Sondex.Vispen: 1 item Vispen-1.log",
        "com.corvane.Sondex.Frostframe: 1 item stacks-2026-01-01-000000.ips",
        "com.corvane.Sondex.VPN: 2 items com.corvane.networking.quenlow.log.0, ppp.log",
        "com.corvane.Sondex.Syslog info: loggingConsent YES, allowUserAttachmentSelection NO, "
        "canGenerateNewAttachment NO",
        "com.corvane.Sondex.Syslog: 1 item syslog.",
        "com.corvane.Sondex.Bluetooth: 1 item BluetoothHub-latest.log",
        "com.corvane.Sondex.Stallmon: 1 item Maps-hang-2026-01-01-000000.ips",
    };
    // Each entry is looked for as a substring, so order and extra lines don't matter, and an entry
    // such as "log-bb-" fixes just the start of a name. EXPECT lets one run report every missing
    // line.
    for (const auto &line : expected)
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
}

} // namespace
