// The feedback data layer's gathering against the real extension programs: plumora-data-driver, a
// process of its own in the test's device root, submits a response whose requirements name Syslog and
// Ruinscroll; xpclaunch starts both for it, and the archive the submissions host receives holds their
// files byte for byte.
#include <SondexStandins/installer.h>

#include <security/digest.h>
#include <testing/launcher.h>
#include <testing/portal/portal_standin.h>

#include <foundation/files.h>
#include <foundation/process.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

constexpr int64_t kResponseID = 5001; // the fixtures' draft, whose area asks for Wi-Fi files

// Lower-case hex, the form in which the digests of the received entries are compared below.
std::string sha256Hex(const std::string &bytes) {
    return platform::security::lowerHex(platform::security::sha256(platform::security::bytesOf(bytes)));
}

// The shipped fixtures with project 101's Wi-Fi requirement pointed at Ruinscroll (crash logs) and
// its system-log requirement at Syslog.
testing_portal::FixtureSet fixtures(const std::string &folder) {
    // Each pair is a pattern and its replacement, applied to the raw JSON, where a backslash is
    // written twice. The second pattern thus finds ^wifi-.*\\.(log|pcap)$ in the file and puts
    // \\.ips$ there, which reads as \.ips$ once the JSON is parsed.
    auto loaded = testing_portal::FixtureSet::copyWithTextEdits(
        folder, "projects/101.json",
        {{"com\\.corvane\\.sondex\\.wifi", "com.corvane.Sondex.Ruinscroll"},
         {R"(\^wifi-\.\*\\\\\.\(log\|pcap\)\$)", R"(\\.ips$)"},
         {"com\\.corvane\\.sondex\\.sysdiagnose", "com.corvane.Sondex.Syslog"}});
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. The
    // failure is recorded, and the standard set lets the caller go on.
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? *loaded : testing_portal::FixtureSet::standard();
}

TEST(PlumoraGatherProcessTest, TheArchiveHoldsTheFilesOfSyslogAndRuinscrollAsTheyWrote) {
    testing_support::DeviceEnvironment env;
    env.root().writeFile(
        platform::process::kSystemVersionPath,
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductName</key><string>Wrist "
        "Phone OS</string><key>ProductVersion</key><string>10.3</string><key>ProductBuildVersion</key>"
        "<string>14E277</string></dict></plist>");
    // Part of a crash file's name; the expectation at the end builds the same name from it.
    const std::string host = platform::process::hostName();
    const std::string crashes = "/private/var/mobile/Library/Logs/Faultledger/";
    // The two files differ in name pattern, with and without the host name, and in content, so
    // that their digests cannot be mistaken for each other.
    env.root().writeFile(crashes + "Maps_2026-01-01_" + host + ".ips", "a crash of Maps");
    env.root().writeFile(crashes + "SkarveEvent_2026-01-01.ips", "a memory kill");
    env.root().writeFile("/private/var/log/system.log", "Jan  1 00:00:05 Maps[42] <Warning>: lost\n");

    sondex_standins::Installation installation;
    installation.buildDir = sondex_standins::buildDirOfThisProgram();
    installation.extensions = std::vector<std::string>{"Syslog", "Ruinscroll"};
    // The driver calls the extensions here, so its path gets the host entitlement and not that of
    // this test program.
    installation.hosts = {PLUMORA_DATA_DRIVER};
    ASSERT_TRUE(sondex_standins::install(installation).ok());
    // Declared after `env`, so it is destroyed before the device root it runs in.
    testing_support::Launcher launcher(env.root());
    std::string why;
    ASSERT_TRUE(launcher.start(&why)) << why;

    testing_portal::PortalStandin::Options options;
    options.fixtures = fixtures(env.root().path() + "/portal-fixtures");
    // Must be running before the driver is spawned, since the arguments below are taken from it.
    auto portal = testing_portal::PortalStandin::start(std::move(options));
    std::vector<std::string> args{PLUMORA_DATA_DRIVER,
                                  "submit",
                                  std::to_string(kResponseID),
                                  "--portal",
                                  portal->portalBase(),
                                  "--staging",
                                  portal->hostRoot(),
                                  "--submissions",
                                  portal->submissionsRoot(),
                                  "--user",
                                  portal->participant().userName};
    // The pointers lead into the strings of `args`, which must not change or go away before the
    // spawn. The list has to end with a null pointer.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, PLUMORA_DATA_DRIVER, nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit status means something only if the driver ended by itself and not by a signal, so
    // this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    auto uploads = portal->uploads();
    // Has to stop the test, because back() on an empty list is undefined.
    ASSERT_FALSE(uploads.empty());
    // Keyed by the bare file name, whatever folder the entry has in the archive. Of two entries
    // with the same name the later one counts.
    std::map<std::string, std::string> received; // file name -> digest
    for (const auto &entry : uploads.back().entries)
        received[std::filesystem::path(entry.name).filename().string()] = entry.sha256;
    // A name that was not received gives an empty string here, which equals no digest, so a
    // missing file fails the expectation.
    EXPECT_EQ(received["Maps_2026-01-01_" + host + ".ips"], sha256Hex("a crash of Maps"));
    EXPECT_EQ(received["SkarveEvent_2026-01-01.ips"], sha256Hex("a memory kill"));
    // The rest of this name is not known beforehand, so the entry is found by its start: rfind
    // with position 0 matches only at the beginning.
    auto syslog = std::find_if(received.begin(), received.end(),
                               [](const auto &entry) { return entry.first.rfind("syslog.", 0) == 0; });
    ASSERT_NE(syslog, received.end());
    // The content is not known beforehand either, so the digest is compared with that of the file
    // of the same name in the device's /tmp.
    auto written = platform::files::readFile("/tmp/" + syslog->first);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(syslog->second, sha256Hex(std::string(written->begin(), written->end())));
}

} // namespace
