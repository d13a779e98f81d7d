// The computer's program through a real relay: brevockd under xpclaunch in a device root hands each
// trusted host to an echo service of this test, which reports what it received; damaged input,
// the listening mode and the relay's refusals.
#include <testing/host/host_client.h>
#include <testing/host/install.h>

#include <Brevock/relay.h>
#include <Brevock/service.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>
#include <testing/launcher.h>

#include <gtest/gtest.h>

#include <unistd.h>

using platform::Value;

namespace {

constexpr const char *kEcho = "com.corvane.test.brevock-echo";

// Builds a device root with the relay installed, one listed host and an echo service living in the
// test process, so a message goes from brevock-host through the relay to the echo and back. env_
// is declared before launcher_ because the launcher is constructed from env_.root() and members
// are made in declaration order.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing_host::installProgram(env_.root().path(), "brevockd",
                                                 "platform/Brevock/programs/brevockd/Service.plist")
                        .ok());
        ASSERT_TRUE(testing_host::trustHosts(env_.root().path(), {"HOST-1"}).ok());
        // The echo answers with the receive result and what came; asked for three, it sends three.
        auto checkIn =
            Brevock::ServiceCheckIn::checkIn(kEcho, [](Brevock::BrevockConnectionRef connection, Value info) {
                Value message;
                // A failed receive does not end the handler: its code travels back as Result,
                // which is how the damaged cases below observe 2 and 3.
                const int result = connection->receiveMessage(message);
                // A message without Count, such as {"Ping":1}, gets one answer; {"Count":3} gets
                // three.
                const int count = static_cast<int>(message["Count"].asInt64().value_or(1));
                Value answer = Value::dictionary({{"Result", result}, {"From", info}});
                if (result == Brevock::kReceiveSucceeded)
                    answer.set("Message", message);
                for (int i = 0; i < count; ++i)
                    connection->sendMessage(answer, 200);
                // Blocks without a time limit after the last answer, so the handler does not
                // return while the host may still be reading.
                Value ignored;
                connection->receiveMessage(ignored, platform::kForever);
            });
        ASSERT_TRUE(checkIn.ok());
        echo_ = *checkIn;
        std::string why;
        ASSERT_TRUE(launcher_.start(&why)) << why;
        const std::string socket = env_.root().hostPath(Brevock::kHostSocketPath);
        // The launcher starting does not mean the relay is listening yet, so the tests wait until
        // its socket file exists.
        ASSERT_TRUE(testing_support::eventually([&] { return ::access(socket.c_str(), F_OK) == 0; }));
    }
    std::string host(std::vector<std::string> arguments) {
        std::string output;
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. Refusals
        // pass through here too, so brevock-host must exit with 0 even when it prints an Error.
        EXPECT_EQ(launcher_.run("brevock-host", arguments, &output), 0) << output;
        return output;
    }

    testing_support::DeviceEnvironment env_;
    testing_support::Launcher launcher_{env_.root()};
    std::shared_ptr<Brevock::ServiceCheckIn> echo_;
};

} // namespace

TEST_F(HostTest, TheHostSendsItsCommandOrDamagedBytesAndPrintsEachAnswer) {
    const std::string from = R"("From":{"ClientName":"brevock-host","HostID":"HOST-1"})";
    struct Case {
        std::vector<std::string> options;
        std::string output;
    };
    // Result 0 comes with the Message; the damaged cases have no Message, because the echo adds it
    // after a successful receive alone.
    const Case cases[] = {
        {{}, "{" + from + R"(,"Message":{"Ping":1},"Result":0})" + "\n"},
        {{"--truncate", "6"}, "{" + from + R"(,"Result":2})" + "\n"},
        {{"--raw", "hex:00100001"}, "{" + from + R"(,"Result":3})" + "\n"},
        {{"--raw", "hex:0000000378797a"}, "{" + from + R"(,"Result":2})" + "\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> arguments{"--host-id", "HOST-1"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {kEcho, R"({"Ping":1})"});
        EXPECT_EQ(host(arguments), c.output) << c.options.size();
    }
    // Listening: the connection stays open; the host closes it after two answers.
    const std::string listened =
        host({"--host-id", "HOST-1", "--listen", "--close-after", "2", kEcho, R"({"Count":3})"});
    // One line is printed per answer, so of the three sent, two newlines must remain.
    EXPECT_EQ(std::count(listened.begin(), listened.end(), '\n'), 2) << listened;
}

TEST_F(HostTest, TheRelayRefusesUntrustedHostsBadRequestsAndMissingServices) {
    EXPECT_EQ(host({"--host-id", "HOST-2", kEcho, "{}"}), "{\"Error\":\"HostNotTrusted\"}\n");
    EXPECT_EQ(host({"--host-id", "HOST-1", "com.corvane.test.nobody", "{}"}),
              "{\"Error\":\"ServiceUnavailable\"}\n");
    auto client = testing_host::HostClient::throughRelay("not a name!", "HOST-1");
    ASSERT_TRUE(client.ok());
    // Comparing the whole list also shows that nothing follows the error before the close.
    EXPECT_EQ(client->readUntilClosed(),
              std::vector<Value>({Value::dictionary({{"Error", "InvalidRequest"}})}));
}
