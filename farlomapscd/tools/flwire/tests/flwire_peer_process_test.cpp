// Both ends of the wire as processes on two paired roots, each with its launcher and messaging
// daemon, on the shared virtual clock: the wrist's requests answered by the phone's peer, a silent
// phone timing out at 120 s, and a link ended under waiting requests.
#include <Tellis/constants.h>
#include <Tellis/delivery_stats.h>

#include <foundation/clock.h>
#include <foundation/json.h>
#include <foundation/plist.h>

#include <testing/eventually.h>
#include <testing/paired_devices.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

using Device = testing_support::PairedDevices::Device;
using platform::Value;

size_t countOf(const std::string &text, const std::string &fragment) {
    size_t count = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++count;
    return count;
}

// `flwire peer --wrist` in the wrist's root, its requests written as the test goes.
class WristPeer {
public:
    WristPeer(testing_support::PairedDevices &devices)
        : output_(devices.root(Device::Wrist).hostPath("/tmp/flwire-wrist.out")) {
        std::vector<std::string> env;
        for (char **entry = environ; *entry; ++entry)
            if (std::string_view(*entry).rfind("DEVICE_ROOT=", 0) != 0)
                env.emplace_back(*entry);
        env.push_back("DEVICE_ROOT=" + devices.root(Device::Wrist).path());
        std::vector<char *> envp;
        for (auto &entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = testing_support::PairedDevices::program("flwire");
        std::string peer = "peer", role = "--wrist";
        char *argv[] = {program.data(), peer.data(), role.data(), nullptr};
        std::filesystem::create_directories(std::filesystem::path(output_).parent_path());
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, output_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        requests_ = fds[1];
    }
    ~WristPeer() {
        finish();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void send(const std::string &line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(requests_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void finish() {
        if (requests_ >= 0)
            ::close(std::exchange(requests_, -1));
    }
    std::string output() const {
        std::ifstream in(output_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Waits (moving the clock on by `step` now and then) until the output holds `count` lines with
    // `fragment`.
    bool waitFor(const std::string &fragment, size_t count = 1, double step = 0) {
        return wait([&] { return countOf(output(), fragment) >= count; }, step);
    }
    // The exit status once it ended, or -1.
    int exitStatus(double step = 0) {
        int status = -1;
        wait(
            [&] {
                int raw = 0;
                if (pid_ <= 0 || ::waitpid(pid_, &raw, WNOHANG) != pid_)
                    return false;
                pid_ = 0;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                return true;
            },
            step);
        return status;
    }

private:
    static bool wait(const std::function<bool()> &done, double step) {
        if (step == 0)
            return testing_support::eventually(done);
        for (int round = 0; round < 4000; ++round) {
            for (int i = 0; i < 2000; ++i) {
                if (done())
                    return true;
                std::this_thread::yield();
            }
            platform::Clock::advance(platform::seconds(step));
        }
        return done();
    }

    std::string output_;
    pid_t pid_ = 0;
    int requests_ = -1;
};

class FlwirePeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(devices_.pairForMessaging(&why)) << why;
        for (Device device : {Device::Phone, Device::Wrist})
            entitleFlwire(device);
    }
    // The tool's messaging entitlement on the device, as farloctl gives the other messaging tools.
    void entitleFlwire(Device device) {
        const std::string table = devices_.root(device).hostPath("/etc/xpc/entitlements.plist");
        std::ifstream in(table, std::ios::binary);
        platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        Value entries = platform::plist::readValue(bytes).valueOr(Value::dictionary());
        entries.set(testing_support::PairedDevices::program("flwire"),
                    Value::dictionary({{tellis::kTellisMessagingEntitlement,
                                        Value::array({"com.corvane.private.tinsmel.maps.proxy"})}}));
        auto written = platform::plist::write(entries, platform::plist::Format::XML);
        ASSERT_TRUE(written.ok());
        std::ofstream(table, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(written->data()),
                   static_cast<std::streamsize>(written->size()));
    }
    void startPhonePeer() {
        devices_.addService(Device::Phone, "flwire-phone.plist",
                            Value::dictionary({{"name", "flwire-phone"},
                                               {"program", testing_support::PairedDevices::program("flwire")},
                                               {"arguments", Value::array({"peer", "--phone"})},
                                               {"runAtLoad", true}}));
    }
    // The payloads of the maps service the wrist's daemon has handed to the phone's.
    int64_t deliveredFromWrist() {
        std::string out;
        if (devices_.run(Device::Wrist, "tellisctl", {"stats"}, &out) != 0)
            return -1;
        auto stats = platform::json::read(out);
        return stats.ok()
                   ? (*stats)[tellis::kTellisDefaultMessagesStats]["com.corvane.private.tinsmel.maps.proxy"]
                             [tellis::kTellisStatDeliveredMessageCount]
                                 .asInt64()
                                 .value_or(0)
                   : -1;
    }
    // Both daemons linked: the phone's says so once the wrist dialed in, the wrist's a moment later.
    void link() {
        std::string why;
        ASSERT_TRUE(devices_.startLinked(&why)) << why;
        ASSERT_TRUE(testing_support::eventually([&] {
            std::string listed;
            return devices_.run(Device::Wrist, "tellisctl", {"devices"}, &listed) == 0 &&
                   listed.find(" connected") != std::string::npos;
        }));
    }

    testing_support::PairedDevices devices_;
};

} // namespace

TEST_F(FlwirePeerTest, TheWristsRequestsAreAnsweredByThePhonesPeer) {
    startPhonePeer();
    link();
    // The launcher gives the program its log, "/var/log/<name>.log".
    auto phoneLog = [&] { return devices_.root(Device::Phone).readFile("/var/log/flwire-phone.log"); };
    ASSERT_TRUE(testing_support::eventually([&] {
        return phoneLog().find("flwire peer: phone ready") != std::string::npos;
    })) << devices_.launcherLog(Device::Phone)
        << phoneLog();
    WristPeer wrist(devices_);
    wrist.send(R"({"type": 1000, "argument": [{"tag": 1000, "boolValue": false}]})");
    wrist.send("");
    wrist.send(R"({"type": 401, "argument": [{"tag": 302, "stringValue": "maps://here"}]})");
    wrist.finish();
    EXPECT_EQ(wrist.exitStatus(), 0) << wrist.output();
    const std::string out = wrist.output();
    EXPECT_EQ(countOf(out, "request "), 2u) << out;
    EXPECT_NE(out.find("reply PING 0.000s DATA\n"), std::string::npos) << out;
    EXPECT_NE(out.find("reply OPEN_URL 0.000s URL\n"), std::string::npos) << out;
}

TEST_F(FlwirePeerTest, ASilentPhoneTimesTheRequestOutAt120Seconds) {
    link();
    WristPeer wrist(devices_);
    wrist.send(R"({"type": 1000})");
    wrist.finish();
    ASSERT_TRUE(wrist.waitFor("sent PING")) << wrist.output();
    EXPECT_EQ(wrist.exitStatus(0.5), 0) << wrist.output();
    const std::string out = wrist.output();
    EXPECT_NE(out.find("error PING FLDeviceConnectionErrorDomain 2 12"), std::string::npos) << out;
    EXPECT_EQ(out.find("error PING FLDeviceConnectionErrorDomain 2 119"), std::string::npos) << out;
}

TEST_F(FlwirePeerTest, UnlinkingFailsTheWaitingRequestsAndRefusesLaterOnes) {
    link();
    WristPeer wrist(devices_);
    wrist.send(R"({"type": 1000})");
    wrist.send(R"({"type": 401})");
    ASSERT_TRUE(wrist.waitFor("sent ", 2)) << wrist.output();
    // Once the phone's daemon holds both, the link's end can only cancel the waits, not fail the sends.
    ASSERT_TRUE(testing_support::eventually([&] { return deliveredFromWrist() == 2; }));
    std::string out;
    ASSERT_EQ(devices_.run(Device::Wrist, "tellisctl", {"fault", "unlink"}, &out), 0) << out;
    ASSERT_TRUE(wrist.waitFor("FLDeviceConnectionErrorDomain 0 ", 2)) << wrist.output();
    wrist.send(R"({"type": 1000})");
    wrist.finish();
    EXPECT_EQ(wrist.exitStatus(), 0) << wrist.output();
    out = wrist.output();
    EXPECT_NE(out.find("error PING FLDeviceConnectionErrorDomain 0 "), std::string::npos) << out;
    EXPECT_NE(out.find("error OPEN_URL FLDeviceConnectionErrorDomain 0 "), std::string::npos) << out;
    EXPECT_NE(out.find("error PING FLDeviceConnectionErrorDomain 3 "), std::string::npos) << out;
}
