// The wrist peer on the wrist end of an engine pair: answers by rule (as a reply, after a delay, with
// echoed keys, data or a file, or never), unsolicited payloads, the record, and scripts it refuses.
#include <WristPeer/wrist_peer.h>

#include <Tellis/service.h>
#include <Tellis/testing.h>

#include <foundation/clock.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <mutex>

using namespace platform;
using Side = tellis::testing::Pair::Side;

namespace {

// The phone end of the pair: keeps what arrives for the tests to look at. Its callbacks run on the
// queue given to addDelegate while the test reads from its own thread, hence the mutex.
class Phone : public tellis::TellisServiceDelegate {
public:
    void incomingMessage(tellis::TellisService &, const tellis::TellisAccount &, const Value &message,
                         const std::string &, const tellis::TellisMessageContext &context) override {
        std::lock_guard lock(mutex);
        messages.push_back({message, context});
    }
    void incomingData(tellis::TellisService &, const tellis::TellisAccount &, const Data &data,
                      const std::string &, const tellis::TellisMessageContext &) override {
        std::lock_guard lock(mutex);
        data_.push_back(data);
    }
    void incomingResource(tellis::TellisService &, const tellis::TellisAccount &, const std::string &,
                          const Value &metadata, const std::string &,
                          const tellis::TellisMessageContext &) override {
        std::lock_guard lock(mutex);
        files.push_back(metadata);
    }
    std::mutex mutex;
    std::vector<std::pair<Value, tellis::TellisMessageContext>> messages;
    std::vector<Data> data_;
    std::vector<Value> files;
};

// Puts a WristPeer on one end of an engine pair and a plain service with a Phone delegate on the
// other. Both ends use the same service name, so what one sends reaches the other.
class WristPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        pair_ = std::make_unique<tellis::testing::Pair>();
        service_ = pair_->service(Side::Phone, kService);
        service_->addDelegate(phone_, Queue::serial("test.phone"));
    }
    // The peer goes first, as its destructor lets go of its services, then the phone's service,
    // and last the pair they both run on.
    void TearDown() override {
        peer_.reset();
        service_.reset();
        pair_.reset();
    }
    void startPeer(const Value &script) {
        // The peer creates its services inside start() and cannot name a side, so the wrist side
        // must be current until start() has returned. The phone side is put back for the sends
        // that follow.
        pair_->use(Side::Wrist);
        auto peer = wrist::WristPeer::fromScript(script);
        ASSERT_TRUE(peer.ok()) << peer.error().description();
        peer_ = std::move(*peer);
        ASSERT_TRUE(peer_->start().ok());
        pair_->use(Side::Phone);
        testing_support::DeviceEnvironment::runUntilIdle();
    }
    // Returns the message's identifier, which a reply cites. Running until idle lets answers
    // without a delay arrive before this returns, so tests can check them at once.
    std::string send(const Value &message, bool expectReply = true) {
        std::string id;
        Error error;
        Value options = Value::dictionary();
        if (expectReply)
            options.set(tellis::TellisSendMessageOptionExpectsPeerResponseKey, true);
        EXPECT_TRUE(
            service_->sendMessage(message, {tellis::TellisDefaultPairedDevice}, 300, options, &id, &error));
        testing_support::DeviceEnvironment::runUntilIdle();
        return id;
    }
    // Takes the phone's mutex itself, so a test must not call it while holding that lock:
    // std::mutex is not recursive.
    size_t messages() {
        std::lock_guard lock(phone_->mutex);
        return phone_->messages.size();
    }

    static constexpr const char *kService = "com.corvane.private.tinsmel.velomardiagnostics";
    // Declared first and so destroyed last, after everything that uses the device root.
    testing_support::DeviceEnvironment env_;
    std::unique_ptr<tellis::testing::Pair> pair_;
    std::shared_ptr<tellis::TellisService> service_;
    std::shared_ptr<Phone> phone_ = std::make_shared<Phone>();
    std::unique_ptr<wrist::WristPeer> peer_;
};

Value rule(Value match, Value answer) { return Value::dictionary({{"match", match}, {"answer", answer}}); }

} // namespace

// Two rules told apart by messageName: "profile" is answered after 5 seconds and "runTest" never.
// The script names no record file, so the default path is used.
TEST_F(WristPeerTest, AMatchingMessageIsAnsweredAsAReplyAfterItsDelayWithTheEchoedKeys) {
    startPeer(Value::dictionary(
        {{"services", Value::array({kService})},
         {"rules",
          Value::array(
              {rule(Value::dictionary({{"keys", Value::dictionary({{"messageName", "profile"}})}}),
                    Value::dictionary({{"body", Value::dictionary({{"profile", Value::dictionary()}})},
                                       {"echo", Value::array({"TellisSession"})},
                                       {"reply", true},
                                       {"after", 5}})),
               rule(Value::dictionary({{"keys", Value::dictionary({{"messageName", "runTest"}})}}),
                    Value("never"))})}}));
    std::string asked = send(Value::dictionary({{"messageName", "profile"}, {"TellisSession", "S-1"}}));
    send(Value::dictionary({{"messageName", "runTest"}}));
    // Nothing yet: the first answer is still waiting for the clock and the second will not come.
    EXPECT_EQ(messages(), 0u);
    // Moves the platform clock by hand, so the 5 second delay comes due without a real wait.
    Clock::advance(seconds(5));
    testing_support::DeviceEnvironment::runUntilIdle();
    ASSERT_EQ(messages(), 1u);
    std::lock_guard lock(phone_->mutex);
    const auto &[body, context] = phone_->messages.front();
    EXPECT_EQ(body["TellisSession"], Value("S-1"));
    EXPECT_TRUE(body["profile"].isDictionary());
    // The reply cites the identifier that the question was sent with, which is what makes it a
    // reply.
    EXPECT_EQ(context.incomingResponseIdentifier, asked);

    auto records = peer_->records();
    // The two incoming messages take indexes 0 and 1, since the answer was delayed, and the answer
    // takes index 2. More lines may follow, such as the result of the send, so the count is a
    // minimum.
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[0]["direction"], Value("in"));
    EXPECT_EQ(records[0]["body"]["messageName"], Value("profile"));
    EXPECT_EQ(records[0]["identifier"], Value(asked));
    EXPECT_EQ(records[2]["direction"], Value("out"));
    EXPECT_EQ(records[2]["replyTo"], Value(asked));
    // The record file holds the same lines.
    std::string file = env_.root().readFile("/var/mobile/Library/WristPeer/payloads.jsonl");
    // Each record is written as one line ending in a newline, so the newlines in the file must
    // equal the records in memory.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), static_cast<long>(peer_->records().size()));
}

// The order of the rules matters here. "sendFile" meets the first rule and gets a file; "other"
// fails that rule's key and falls through to the second, which takes any message and answers with
// data.
TEST_F(WristPeerTest, DataFilesAndUnsolicitedPayloads) {
    env_.root().writeFile("/var/mobile/log.txt", "a log");
    startPeer(Value::dictionary(
        {{"services", Value::array({kService})},
         {"rules",
          Value::array({rule(Value::dictionary({{"kind", "message"},
                                                {"keys", Value::dictionary({{"messageName", "sendFile"}})}}),
                             Value::dictionary({{"kind", "file"},
                                                {"path", "/var/mobile/log.txt"},
                                                {"metadata", Value::dictionary({{"name", "log.txt"}})}})),
                        rule(Value::dictionary({{"kind", "message"}}),
                             Value::dictionary({{"kind", "data"}, {"base64", "AQID"}}))})},
         {"unsolicited", Value::array({Value::dictionary(
                             {{"service", kService},
                              {"after", 10},
                              {"body", Value::dictionary({{"messageName", "unenrollDevice"}})}})})}}));
    send(Value::dictionary({{"messageName", "sendFile"}}), false);
    send(Value::dictionary({{"messageName", "other"}}), false);
    {
        // The block ends the lock before messages() below takes the same mutex.
        std::lock_guard lock(phone_->mutex);
        ASSERT_EQ(phone_->files.size(), 1u);
        EXPECT_EQ(phone_->files.front()["name"], Value("log.txt"));
        ASSERT_EQ(phone_->data_.size(), 1u);
        // "AQID" is the Base64 form of the bytes 1, 2, 3.
        EXPECT_EQ(phone_->data_.front(), (Data{1, 2, 3}));
    }
    // The two answers were a file and data, so no message has come; the unsolicited one is due
    // only at 10 seconds.
    EXPECT_EQ(messages(), 0u);
    Clock::advance(seconds(10));
    testing_support::DeviceEnvironment::runUntilIdle();
    ASSERT_EQ(messages(), 1u);
}

TEST_F(WristPeerTest, ScriptsWithMistakesAreRefusedWhole) {
    // One mistake each, in order: not a dictionary, no services, a rule without an answer, an
    // unknown kind, a file without a path, an unsolicited payload without a service, and a
    // relative record path.
    const Value bad[] = {
        Value("not a script"),
        Value::dictionary({{"services", Value::array()}}),
        Value::dictionary(
            {{"services", Value::array({kService})}, {"rules", Value::array({Value::dictionary()})}}),
        Value::dictionary(
            {{"services", Value::array({kService})},
             {"rules", Value::array({rule(Value::dictionary(), Value::dictionary({{"kind", "fax"}}))})}}),
        Value::dictionary(
            {{"services", Value::array({kService})},
             {"rules", Value::array({rule(Value::dictionary(), Value::dictionary({{"kind", "file"}}))})}}),
        Value::dictionary(
            {{"services", Value::array({kService})},
             {"unsolicited", Value::array({Value::dictionary({{"body", Value::dictionary()}})})}}),
        Value::dictionary({{"services", Value::array({kService})}, {"record", "relative.jsonl"}}),
    };
    // The scripts must fail in fromScript, before start() could open anything.
    for (const auto &script : bad)
        EXPECT_FALSE(wrist::WristPeer::fromScript(script).ok());
}
