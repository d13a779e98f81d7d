// motraviad as the launcher starts it, beside gantreyd, on the test's virtual clock: cars attached
// by motraviactl, the first unlock, the alert answered with devicectl from another process, the
// service's calls, refused clients, and the language-change exit after the last alert.
#include <Motravia/service.h>
#include <motraviad/vehicle_store.h>

#include <bluetooth/devices.h>
#include <hardware/simulator.h>
#include <wifi/known_networks.h>

#include <gantreyd/protocol.h>

#include <foundation/clock.h>
#include <foundation/log.h>
#include <foundation/plist.h>

#include <testing/device_environment.h>
#include <testing/launcher.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

namespace {

using platform::Value;

// Runs motraviad and gantreyd as separate processes under a launcher and drives them with the
// command-line tools motraviactl, devicectl and xpcctl. SetUp writes the entitlement table and
// registers both services before the launcher starts. The tests then judge the daemon from
// outside: by the tools' output and exit status, the files under the environment's root, the
// system log and the launcher's log. Because the daemon works in its own time, a test waits for a
// log line or a file through waitFor, which also moves the virtual clock, before it checks what
// should follow.
class DaemonProcessTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    // Built from env_'s root, so it must be declared after env_; it is then also destroyed first,
    // while the root still exists.
    testing_support::Launcher launcher_{env_.root()};

    void SetUp() override {
        entitle(true);
        launcher_.addService("gantreyd.plist",
                             Value::dictionary({{"name", "gantreyd"},
                                                {"program", testing_support::Launcher::program("gantreyd")},
                                                {"services", Value::array({gantreyd::kServiceName})},
                                                {"socketMode", "0666"}}));
        // The daemon's job is read from the launch directory's own plist, so a mistake in that
        // file fails these tests too; gantreyd's job is written out by hand above.
        auto config =
            platform::plist::readValue(readHost(std::string(MOTRAVIAD_LAUNCH_DIR) + "/motraviad.plist"));
        ASSERT_TRUE(config.ok());
        launcher_.addService("motraviad.plist", *config);
        std::string why;
        ASSERT_TRUE(launcher_.start(&why)) << why;
    }
    void TearDown() override {
        if (HasFailure())
            std::fprintf(stderr, "---- launcher:\n%s\n---- system log:\n%s\n", launcher_.log().c_str(),
                         systemLog().c_str());
    }
    // The entitlement table: the daemon's keychain group, devicectl's control, motraviactl's client
    // entitlement when `client`.
    void entitle(bool client) {
        // The whole table is written each time, so a later call replaces the earlier one. With
        // `client` false, motraviactl's key stays in the table with the value false.
        Value table =
            Value::dictionary({{testing_support::Launcher::program("motraviad"),
                                Value::dictionary({{"keychain-access-groups",
                                                    Value::array({motraviad::kMVKKeychainAccessGroup})}})},
                               {testing_support::Launcher::program("devicectl"),
                                Value::dictionary({{gantreyd::kControlEntitlement, true}})},
                               {testing_support::Launcher::program("motraviactl"),
                                Value::dictionary({{Motravia::kMVKMotraviaEntitlement, client}})}});
        auto xml = platform::plist::writeXML(table);
        ASSERT_TRUE(xml.ok());
        env_.root().writeFile("/etc/xpc/entitlements.plist", *xml);
    }
    static platform::Data readHost(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened gives empty data, which lets the log and the board be
        // polled before anything has written them.
        return platform::Data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string systemLog() {
        auto bytes = readHost(env_.root().hostPath("/var/log/system.log"));
        return std::string(bytes.begin(), bytes.end());
    }
    std::string run(const std::string &program, const std::vector<std::string> &arguments, int expected = 0) {
        std::string output;
        // EXPECT is used because ASSERT needs a function that returns void. A wrong exit status
        // fails the test, but the output still goes back to the caller.
        EXPECT_EQ(launcher_.run(program, arguments, &output), expected) << program << ": " << output;
        return output;
    }
    // Moves the shared clock on 50 ms at a time, each step given real time, until `done` holds.
    static bool waitFor(const std::function<bool()> &done) {
        // At most 600 steps of 50 ms, which is 30 seconds of virtual time. Within a step the
        // condition is tried up to 2000 times before the clock moves, so a condition that runs a
        // command may start many processes.
        for (int step = 0; step < 600; ++step) {
            for (int i = 0; i < 2000; ++i) {
                if (done())
                    return true;
                std::this_thread::yield();
            }
            platform::Clock::advance(platform::seconds(0.05));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One more try, since the clock moved after the last check in the loop.
        return done();
    }
    bool logSays(const std::string &text) { return systemLog().find(text) != std::string::npos; }
    // The identifier of the one alert up, or empty.
    std::string alertUp(std::string *line = nullptr) {
        std::string out = run("devicectl", {"alerts"});
        std::smatch m;
        // The number must be followed by a space, so "alert 12 " gives "12". The match points into
        // `out`, which therefore has to be a named string that outlives it.
        if (!std::regex_search(out, m, std::regex("alert ([0-9]+) ")))
            return {};
        // The caller gets the tool's whole output, not just the matching line, and it is left
        // untouched when no alert is up.
        if (line)
            *line = out;
        return m[1];
    }
    // A radio with the car paired, connected and offering the in-car service.
    void pairBluetoothCar(const std::string &address) {
        auto device = platform::plist::writeXML(Value::dictionary({{"bluetooth", Value::dictionary()}}));
        auto paired = platform::plist::writeXML(Value::dictionary(
            {{"devices", Value::array({Value::dictionary(
                             {{"address", address}, {"services", 1 << 18}, {"connected", true}})})}}));
        // Both documents are checked before either is written, so a failure here leaves the
        // radio's files as they were.
        ASSERT_TRUE(device.ok() && paired.ok());
        env_.root().writeFile(hardware::kDevicePath, *device);
        env_.root().writeFile(bluetooth::kPairedDevicesFile, *paired);
    }
    bool bulletinUp() {
        auto bytes = readHost(env_.root().hostPath("/var/db/pinwell/lockscreen.plist"));
        auto board = platform::plist::readValue(bytes);
        // A board file that does not parse counts as no bulletin, so this can be polled at any
        // time.
        return board.ok() && (*board)["bulletins"].size() > 0;
    }
};

TEST_F(DaemonProcessTest, ACarAttachedWhileLockedIsAskedAboutAtTheFirstUnlockAndServedOnceAccepted) {
    run("motraviactl", {"attach", "--serial", "0a0b0c", "--id", "7", "--name", "Roadster", "--wireless",
                        "--bt", "00:AA:BB:CC:DD:EE"});
    // Waiting for this line first gives the next check its meaning: without it, no alert could
    // simply mean that the daemon had not yet dealt with the car.
    ASSERT_TRUE(waitFor([&] { return logSays("waiting for first unlock"); }));
    EXPECT_TRUE(alertUp().empty());

    run("devicectl", {"unlock"});
    std::string line;
    ASSERT_TRUE(waitFor([&] { return !alertUp(&line).empty(); }));
    EXPECT_NE(line.find("Use Motrel with \u201cRoadster\u201d?"), std::string::npos) << line;
    EXPECT_TRUE(waitFor([&] { return bulletinUp(); }));
    EXPECT_TRUE(logSays("completed first unlock"));

    // The alert is looked up again for its bare identifier, since `line` holds the full output.
    // "default" is the answer that accepts the car.
    run("devicectl", {"answer", alertUp(), "default"});
    // The answer travels through another process, so the list and the pairings file are read only
    // after the daemon has logged the save.
    ASSERT_TRUE(waitFor([&] { return logSays("Saved vehicle "); }));
    EXPECT_TRUE(waitFor([&] { return !bulletinUp(); }));
    std::string list = run("motraviactl", {"list"});
    EXPECT_NE(list.find("\"Roadster\" status 2"), std::string::npos) << list;
    auto pairings = platform::plist::readValue(
        readHost(env_.root().hostPath("/Library/Preferences/com.corvane.motravia.notmigrated.plist")));
    ASSERT_TRUE(pairings.ok());
    EXPECT_EQ((*pairings)["pairings"].size(), 1u);

    // Credentials: the car gets its Wi-Fi UUID, its network is saved tagged with it (the password in
    // the keychain, never in the list or the log) and the in-car notification is posted.
    std::string saved = run("motraviactl", {"credentials", "7", "CarNet", "pa55word-xyz", "2", "6"});
    std::smatch uuid;
    // 36 characters are 32 hex digits and 4 hyphens. The captured UUID is looked for in the known
    // networks below and expected again when the car connects, which ties the three answers to one
    // car.
    ASSERT_TRUE(std::regex_search(saved, uuid, std::regex("^true ([0-9A-F-]{36})"))) << saved;
    auto networks = readHost(env_.root().hostPath(wifi::kKnownNetworksFile));
    const std::string networkList(networks.begin(), networks.end());
    EXPECT_NE(networkList.find(uuid[1].str()), std::string::npos) << networkList;
    EXPECT_NE(networkList.find("CarNet"), std::string::npos);
    EXPECT_EQ(networkList.find("pa55word-xyz"), std::string::npos);
    EXPECT_TRUE(waitFor([&] { return logSays("Sending Quorvel in-car wifi notification"); }));
    // Connection 8 was not attached; the car came in as 7. The service answers with error code 3,
    // yet the tool still exits with status 0, which is what run expects by default.
    EXPECT_NE(run("motraviactl", {"credentials", "8", "CarNet", "pa55word-xyz"})
                  .find("error com.corvane.motravia 3"),
              std::string::npos);
    std::string connected = run("motraviactl", {"connect", "00:AA:BB:CC:DD:EE"});
    // rfind with position 0 can match only at the start, so this means "begins with true and the
    // UUID". The same form is used for the in-car answers below.
    EXPECT_EQ(connected.rfind("true " + uuid[1].str(), 0), 0u) << connected;

    // The car is connected over Bluetooth once the radio lists it with the in-car service.
    EXPECT_EQ(run("motraviactl", {"in-car"}).rfind("false", 0), 0u);
    pairBluetoothCar("00:AA:BB:CC:DD:EE");
    std::string inCar = run("motraviactl", {"in-car"});
    EXPECT_EQ(inCar.rfind("true", 0), 0u) << inCar;
    EXPECT_NE(run("motraviactl", {"paired", "0a0b0c"}).find("true no error"), std::string::npos);

    // Running, the attach event only logs; the car is not asked about again.
    run("motraviactl", {"attach", "--serial", "0a0b0c", "--id", "9", "--name", "Roadster"});
    EXPECT_TRUE(
        waitFor([&] { return logSays("Handling com.corvane.motravia.motrel-attached notification"); }));
    EXPECT_TRUE(alertUp().empty());
    // Checked after the password has been sent twice, once for the accepted car and once for the
    // refused connection.
    EXPECT_FALSE(logSays("pa55word-xyz"));

    // No alert is up at this point, so the daemon can leave at once and the launcher sees status
    // 0.
    run("xpcctl", {"post", "com.corvane.language.changed"});
    EXPECT_TRUE(waitFor([&] { return launcher_.log().find("exited with status 0") != std::string::npos; }));
    EXPECT_TRUE(logSays("system language changed, exiting"));
}

TEST_F(DaemonProcessTest, TheLanguageChangeExitWaitsForTheLastAlert) {
    // Unlocked before the car is attached, so the alert does not depend on the first-unlock wait.
    run("devicectl", {"unlock"});
    run("motraviactl", {"attach", "--serial", "01", "--id", "1"});
    ASSERT_TRUE(waitFor([&] { return !alertUp().empty(); }));
    run("xpcctl", {"post", "com.corvane.language.changed"});
    ASSERT_TRUE(waitFor([&] { return logSays("system language changed, exiting"); }));
    // The log line marks the decision to exit, not the exit: the launcher still has a child for
    // the daemon and has recorded no exit status while the alert is up.
    EXPECT_NE(launcher_.child("motraviad"), 0);
    EXPECT_EQ(launcher_.log().find("exited with status"), std::string::npos);
    // Detaching the car cancels its alert; the daemon then ends cleanly.
    run("motraviactl", {"detach", "--serial", "01"});
    EXPECT_TRUE(waitFor([&] { return launcher_.log().find("exited with status 0") != std::string::npos; }));
    EXPECT_TRUE(logSays("alert cancelled"));
}

TEST_F(DaemonProcessTest, AClientWithoutTheEntitlementIsRefusedAndLogged) {
    // The table from SetUp is replaced while the launcher is already running; the refusal below
    // shows that the new one is used.
    entitle(false);
    // A refused client gets no reply at all rather than an error reply, and the tool reports that
    // with exit status 2.
    std::string out = run("motraviactl", {"in-car"}, 2);
    EXPECT_NE(out.find("no reply"), std::string::npos) << out;
    EXPECT_TRUE(
        waitFor([&] { return logSays("does not have the com.corvane.private.motravia entitlement"); }));
}

} // namespace
