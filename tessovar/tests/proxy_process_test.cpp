// The proxy as the platform runs it: xpclaunch on a phone root (with brevockd and tellisd) paired
// with a wrist root (with tellisd), on one shared virtual clock; the computer is brevock-host. The
// proxy is started by the first hand-over and ends after its idle time.
#include <tessovar/protocol.h>

#include <Brevock/service.h>

#include <xpc/connection.h>

#include <foundation/clock.h>
#include <foundation/log.h>

#include <testing/eventually.h>
#include <testing/host/install.h>
#include <testing/paired_devices.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/socket.h>
#include <unistd.h>

using testing_support::PairedDevices;
using Device = PairedDevices::Device;

namespace {

constexpr const char *kTrustedHost = "HOST-TRUSTED-0001";

class ProxyProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(devices_.pairForMessaging(&why)) << why;
        ASSERT_TRUE(testing_host::installBrevockAndTessovar(devices_.root(Device::Phone).path()).ok());
        ASSERT_TRUE(testing_host::trustHosts(devices_.root(Device::Phone).path(), {kTrustedHost}).ok());
        ASSERT_TRUE(devices_.startLinked(&why)) << why;
        // brevockd is started at load; hosts can connect once its socket is there.
        const std::string socket = devices_.root(Device::Phone).hostPath("/run/brevock/host.sock");
        ASSERT_TRUE(testing_support::eventually([&] { return ::access(socket.c_str(), F_OK) == 0; }));
    }
    // brevock-host's JSON lines for one command.
    std::string host(const std::string &command, const std::string &hostID = kTrustedHost) {
        std::string output;
        EXPECT_EQ(devices_.run(Device::Phone, "brevock-host",
                               {"--host-id", hostID, tessovar::kServiceName, command}, &output),
                  0)
            << output;
        return output;
    }
    std::string launcherLog() { return devices_.launcherLog(Device::Phone); }
    size_t starts() {
        const std::string log = launcherLog();
        size_t count = 0;
        for (size_t at = log.find("started com.corvane.tessovar"); at != std::string::npos;
             at = log.find("started com.corvane.tessovar", at + 1))
            ++count;
        return count;
    }

    PairedDevices devices_;
};

} // namespace

TEST_F(ProxyProcessTest, ATrustedHostIsAnsweredByTheProxyStartedOnDemandWhichIdlesOut) {
    EXPECT_EQ(host(R"({"Command":"GetDeviceRegistry"})", "HOST-STRANGER"),
              "{\"Error\":\"HostNotTrusted\"}\n");
    EXPECT_EQ(starts(), 0u);

    EXPECT_EQ(host(R"({"Command":"GetDeviceRegistry"})"),
              std::string("{\"PairedDevicesArray\":[\"") + PairedDevices::kWristIdentifier + "\"]}\n");
    EXPECT_EQ(starts(), 1u);
    // A settings key is answered by the wrist's own daemon.
    EXPECT_EQ(host(std::string(R"({"Command":"GetValueFromRegistry","GetValuePellitUDIDKey":")") +
                   PairedDevices::kWristIdentifier + R"(","GetValueKeyKey":"BatteryCurrentCapacity"})"),
              "{\"RetrievedValueDictionary\":{\"BatteryCurrentCapacity\":80}}\n");

    // Idle for 60 s of the shared clock after the last host went: the proxy ends with status 0.
    platform::Clock::advance(platform::seconds(59));
    EXPECT_EQ(launcherLog().find("com.corvane.tessovar (pid"), std::string::npos);
    platform::Clock::advance(platform::seconds(2));
    ASSERT_TRUE(testing_support::eventually([&] {
        return launcherLog().find("com.corvane.tessovar (pid") != std::string::npos;
    })) << launcherLog();
    const std::string log = launcherLog();
    const size_t ended = log.find("com.corvane.tessovar (pid");
    EXPECT_EQ(log.substr(ended, log.find('\n', ended) - ended).find("exited with status 0") ==
                  std::string::npos,
              false)
        << log;

    // The next hand-over starts it again.
    EXPECT_EQ(host(R"({"Command":"Bogus"})"), "{\"Error\":\"UnsupportedCommand\"}\n");
    EXPECT_EQ(starts(), 2u);
}

TEST_F(ProxyProcessTest, AProcessThatIsNotTheRelayCannotHandOverAConnection) {
    devices_.use(Device::Phone);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto connection = platform::xpc::Connection::create(tessovar::kServiceName);
    connection->setEventHandler([](const platform::xpc::Event &) {});
    connection->resume();
    platform::xpc::Message handOver;
    handOver.set(Brevock::kHandOverCheckInKey,
                 platform::Value::dictionary({{"ClientName", "intruder"}, {"HostID", "X"}}));
    handOver.setFd(Brevock::kHandOverSocketKey,
                   std::make_shared<const platform::xpc::FileDescriptor>(pair[1]));
    platform::xpc::Event answer = connection->sendWithReplySync(handOver, platform::seconds(10));
    EXPECT_FALSE(answer.isMessage());
    connection->cancel();
    ::close(pair[0]);
    ASSERT_TRUE(testing_support::eventually([&] {
        platform::log::flushSystemLog();
        std::ifstream in(devices_.root(Device::Phone).hostPath("/var/log/system.log"));
        std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return log.find("refused a hand-over from") != std::string::npos;
    }));
}
