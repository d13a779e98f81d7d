// The relay as the platform runs it: a phone and its wrist device, each with its launcher and
// messaging daemon on one shared virtual clock. The wrist (the test process on the wrist's root)
// sends a request (gzip, as its messages go) to the relay service while no program holds it; the phone's
// daemon announces it pending, the launcher starts the agent by that event, and the agent uploads the file to
// the stand-in, answers the wrist and exits 10 virtual seconds later.
#include <testing/blocvault/standin.h>

#include <ZQKTransferAgent/constants.h>
#include <ZQKTransferAgent/tellis_interface.h>

#include <Tellis/constants.h>
#include <Tellis/service.h>
#include <Varnisk/varnisk.h>

#include <foundation/clock.h>
#include <foundation/plist.h>

#include <testing/paired_devices.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

using namespace zqkagent;
using platform::Data;
using platform::Value;
using Device = testing_support::PairedDevices::Device;

namespace {

platform::Value readPlist(const std::string &hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto value = platform::plist::readValue(bytes);
    EXPECT_TRUE(value.ok()) << hostPath;
    return value.ok() ? *value : Value::dictionary();
}

class Answers : public tellis::TellisServiceDelegate {
public:
    void incomingData(tellis::TellisService &, const tellis::TellisAccount &, const Data &data,
                      const std::string &, const tellis::TellisMessageContext &) override {
        auto decoded = ZQKTransferAgentTellisInterface::decodeMessage(data);
        std::lock_guard lock(mutex_);
        received_.push_back(decoded.ok() ? *decoded : Value());
    }
    std::vector<Value> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    std::mutex mutex_;
    std::vector<Value> received_;
};

class RelayProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(devices_.pairForMessaging(&why)) << why;
        devices_.entitle(Device::Wrist, Value::dictionary({{tellis::kTellisMessagingEntitlement,
                                                            Value::array({kRelayServiceName})}}));
        devices_.use(Device::Phone);
        standin_ = testing_blocvault::BlocvaultStandin::start(); // its anchor goes into the phone's root
        ASSERT_TRUE(standin_->installIntoDeviceRoot().ok());
        ASSERT_TRUE(devices_.root(Device::Phone).installModule("VarniskStreams", kVarniskModulePath));
        const std::string agent = testing_support::PairedDevices::program("ZQKTransferAgent");
        Value config = readPlist(agent + ".bundle/com.corvane.zqktransferservices.ZQKTransferAgent.plist");
        config.set("program", agent);
        devices_.addService(Device::Phone, "com.corvane.zqktransferservices.ZQKTransferAgent.plist", config);
        entitleOnPhone(agent, readPlist(agent + ".bundle/ZQKTransferAgent.entitlements"));
        ASSERT_TRUE(devices_.startLinked(&why)) << why;

        devices_.use(Device::Wrist);
        wrist_ = tellis::TellisService::create(kRelayServiceName);
        devices_.use(Device::Phone);
        wrist_->addDelegate(answers_, platform::Queue::serial("wrist"));
    }
    void TearDown() override {
        if (HasFailure())
            std::fprintf(stderr, "phone launcher log:\n%s\n", devices_.launcherLog(Device::Phone).c_str());
        if (HasFailure())
            std::fprintf(stderr, "phone system log:\n%s\n",
                         devices_.root(Device::Phone).readFile("/var/log/system.log").c_str());
    }
    // The agent's entry in the phone's entitlement table (the table keeps the other programs').
    void entitleOnPhone(const std::string &program, const Value &entitlements) {
        const std::string table = devices_.root(Device::Phone).hostPath("/etc/xpc/entitlements.plist");
        Value entries = readPlist(table);
        entries.set(program, entitlements);
        std::ofstream(table, std::ios::binary | std::ios::trunc) << *platform::plist::writeXML(entries);
    }
    // Yields, moving the shared clock on a little now and then so the daemons' timers come round.
    static bool waitFor(const std::function<bool()> &done) {
        for (int i = 0; i < 4000000; ++i) {
            if (done())
                return true;
            if (i % 2000 == 1999)
                platform::Clock::advance(std::chrono::milliseconds(50));
            std::this_thread::yield();
        }
        return done();
    }
    // What the phone's launcher said of the agent's end, once it ended.
    std::string agentEnd() const {
        const std::string log = devices_.launcherLog(Device::Phone);
        const size_t at = log.rfind("com.corvane.zqktransferservices.ZQKTransferAgent (pid ");
        if (at == std::string::npos)
            return {};
        const std::string line = log.substr(at, log.find('\n', at) - at);
        const size_t exited = line.find(") ");
        return exited == std::string::npos ? std::string() : line.substr(exited + 2);
    }

    testing_support::PairedDevices devices_;
    std::unique_ptr<testing_blocvault::BlocvaultStandin> standin_;
    std::shared_ptr<tellis::TellisService> wrist_;
    std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
};

} // namespace

TEST_F(RelayProcessTest, APendingRequestStartsTheAgentWhichUploadsAnswersAndExitsIdle) {
    EXPECT_EQ(
        devices_.launcherLog(Device::Phone).find("started com.corvane.zqktransferservices.ZQKTransferAgent"),
        std::string::npos)
        << "nothing started the agent yet";
    const Data file(5000, 'r');
    auto request = ZQKTransferAgentTellisInterface::encodeMessage(Value::dictionary(
        {{"command", 1}, {"file-data", Value(file)}, {"file-name", "wrist.log"}, {"transfer-ID", "W-1"}}));
    ASSERT_TRUE(request.ok());
    std::string identifier;
    platform::Error error;
    ASSERT_TRUE(
        wrist_->sendData(*request, {tellis::TellisDefaultPairedDevice}, 300, Value(), &identifier, &error))
        << error.description();

    ASSERT_TRUE(waitFor([&] { return !answers_->received().empty(); }));
    const Value response = answers_->received().front();
    EXPECT_EQ(response["command"].asInt64(), 2);
    EXPECT_EQ(response["success"].asBool(), true);
    EXPECT_EQ(response["transfer-ID"].textOr(), "W-1");
    const std::string owner = response["owner-id"].textOr();
    EXPECT_EQ(response["url-string-key"].textOr(), standin_->mediaURL() + "/" + owner);
    const Data *signature = response["signature"].asData();
    ASSERT_TRUE(signature && signature->size() == 33u);
    static const char *digits = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : *signature)
        hex += {digits[b >> 4], digits[b & 15]};
    auto stored = standin_->committed(owner, hex);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, std::string(file.begin(), file.end()));
    EXPECT_NE(
        devices_.launcherLog(Device::Phone).find("started com.corvane.zqktransferservices.ZQKTransferAgent"),
        std::string::npos);

    platform::Clock::advance(platform::seconds(9));
    EXPECT_TRUE(agentEnd().empty()) << agentEnd();
    platform::Clock::advance(platform::seconds(1));
    EXPECT_TRUE(waitFor([&] { return !agentEnd().empty(); }));
    EXPECT_EQ(agentEnd(), "exited with status 0");
}
