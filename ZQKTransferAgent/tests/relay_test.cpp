// The paired-device upload relay over a phone and wrist joined in the test's process: the wrist's
// request uploaded and answered, a failed upload answered without what the service gave, and every
// message that must be ignored or dropped, a gzip bomb among them.
#include "fixture.h"

#include <ZQKTransferAgent/constants.h>
#include <ZQKTransferAgent/tellis_interface.h>

#include <ZQKFoundation/dictionary_codec.h>

#include <Tellis/testing.h>

#include <foundation/files.h>

#include <zlib.h>

#include <mutex>

using namespace zqkagent;
using namespace zqktest;
using platform::Data;
using platform::Value;

namespace {

class WristRecorder : public tellis::TellisServiceDelegate {
public:
    void incomingData(tellis::TellisService &, const tellis::TellisAccount &, const Data &data,
                      const std::string &, const tellis::TellisMessageContext &) override {
        auto decoded = ZQKTransferAgentTellisInterface::decodeMessage(data);
        std::lock_guard lock(mutex);
        // An answer that can't be decoded is kept as an empty Value, so the count still rises and
        // the test fails on the content instead of waiting.
        received.push_back(decoded.ok() ? *decoded : Value());
    }
    std::mutex mutex;
    std::vector<Value> received;
};

class RelayTest : public AgentFixture {
protected:
    void SetUp() override {
        AgentFixture::SetUp();
        relay().start();
        wrist_ = pair_.service(tellis::testing::Pair::Side::Wrist, kRelayServiceName);
        wrist_->addDelegate(recorder_, platform::Queue::serial("wrist"));
    }
    static ZQKTransferAgentTellisInterface &relay() {
        return ZQKTransferAgentTellisInterface::sharedInstance();
    }
    void send(const Data &bytes) {
        std::string id;
        platform::Error error;
        ASSERT_TRUE(wrist_->sendData(bytes, {tellis::TellisDefaultPairedDevice}, 300, Value(), &id, &error))
            << error.description();
    }
    void send(const Value &request) { send(*ZQKTransferAgentTellisInterface::encodeMessage(request)); }
    size_t answers() {
        std::lock_guard lock(recorder_->mutex);
        return recorder_->received.size();
    }
    Value answer(size_t i) {
        std::lock_guard lock(recorder_->mutex);
        return recorder_->received.at(i);
    }
    // Lets every message under way arrive and be handled.
    void settle() {
        // Other queues can hand work to the main queue after one pass has found it idle, hence
        // many passes.
        for (int i = 0; i < 50; ++i)
            testing_support::DeviceEnvironment::runUntilIdle();
    }

    tellis::testing::Pair pair_;
    std::shared_ptr<tellis::TellisService> wrist_;
    std::shared_ptr<WristRecorder> recorder_ = std::make_shared<WristRecorder>();
};

// A gzip member that inflates to `mebibytes` MiB of zeros, made without compressing them all: once
// the window holds only zeros, every flushed MiB deflates to the same bytes, which are repeated.
// (Its trailer's CRC is not that of the whole; a reader stopping at its limit never gets there.)
Data gzipBombOfZeros(size_t mebibytes) {
    z_stream z{};
    // 31 is zlib's largest window, 15 for 32 KiB, plus 16 to ask for a gzip header and trailer.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> zeros(size_t(1) << 20, 0);
    auto piece = [&](int flush, bool input) {
        Data out;
        uint8_t buffer[65536];
        z.next_in = zeros.data();
        z.avail_in = input ? static_cast<uInt>(zeros.size()) : 0;
        // A full buffer can mean more output is waiting, so this goes on until deflate leaves room
        // and all input is taken.
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        } while (z.avail_out == 0 || z.avail_in > 0);
        return out;
    };
    // A sync flush ends on a byte boundary, so pieces can be joined by plain copying. This first
    // one also holds the gzip header and starts from an empty window.
    Data bomb = piece(Z_SYNC_FLUSH, true);
    Data steady = piece(Z_SYNC_FLUSH, true);
    Data again = piece(Z_SYNC_FLUSH, true);
    // Checks that the output has settled before it is repeated; copies of a piece that still
    // changed might not decode.
    EXPECT_EQ(steady, again);
    bomb.insert(bomb.end(), steady.begin(), steady.end());
    bomb.insert(bomb.end(), again.begin(), again.end());
    // Three pieces are in already, so 4096 MiB needs 4093 more copies; a request for fewer than 3
    // still gives 3.
    for (size_t i = 3; i < mebibytes; ++i)
        bomb.insert(bomb.end(), steady.begin(), steady.end());
    Data end = piece(Z_FINISH, false);
    bomb.insert(bomb.end(), end.begin(), end.end());
    deflateEnd(&z);
    return bomb;
}

} // namespace

TEST_F(RelayTest, TheWristsRequestIsUploadedAndAnswered) {
    // The name tries to climb two folders; only its last part, x, may remain in the path checked
    // below.
    send(Value::dictionary({{"command", 1},
                            {"file-data", Value(Data(3000, 'w'))},
                            {"file-name", "../../x"},
                            {"topic", "com.test.topic"},
                            {"transfer-ID", "T-1"}}));
    ASSERT_TRUE(pumpUntil([&] { return answers() == 1; }));
    Value response = answer(0);
    EXPECT_EQ(response["command"].asInt64(), 2);
    EXPECT_EQ(response["success"].asBool(), true);
    EXPECT_EQ(response["transfer-ID"].textOr(), "T-1");
    EXPECT_FALSE(response["owner-id"].textOr().empty());
    EXPECT_EQ(response["signature"].asData()->size(), 33u);
    EXPECT_EQ(response["url-string-key"].textOr(),
              standin_->mediaURL() + "/" + response["owner-id"].textOr());
    const std::string sent = response["sent-path"].textOr();
    EXPECT_EQ(sent.substr(sent.rfind('/')), "/x") << "the name stays in its folder";
    const std::string folder = sent.substr(0, sent.rfind('/'));
    EXPECT_EQ(folder.substr(folder.rfind('/') + 1, 4), "ZQK-") << sent;
    EXPECT_FALSE(platform::files::exists(sent)) << "the relayed file goes once answered";
    EXPECT_EQ(standin_->tokenRequests().at(0).topic, "com.test.topic");
    EXPECT_EQ(relay().currentTransfers(), 0);
    // No file byte in the log.
    for (const auto &text : env_.log().texts())
        EXPECT_EQ(text.find("wwwwwwww"), std::string::npos);
}

TEST_F(RelayTest, AFailedUploadTellsOnlyThatItFailed) {
    standin_->failMedia(testing_http::Fault::statusCode(404), 1);
    send(Value::dictionary({{"command", 1}, {"file-data", Value(Data(10, 'w'))}, {"transfer-ID", "T-2"}}));
    ASSERT_TRUE(pumpUntil([&] { return answers() == 1; }));
    Value response = answer(0);
    std::vector<std::string> keys;
    for (const auto &[key, value] : *response.asDictionary())
        keys.push_back(key);
    // The whole key list is compared, so an owner id, URL or signature in the answer fails the
    // test.
    EXPECT_EQ(keys, (std::vector<std::string>{"command", "success", "transfer-ID"}));
    EXPECT_EQ(response["success"].asBool(), false);
}

TEST_F(RelayTest, PlainBytesAreReadAsTheyAre) {
    // Skips encodeMessage, so the dictionary goes without the gzip step the wrist's messages
    // normally have.
    send(*zqk::encodeDictionary(
        Value::dictionary({{"command", 1}, {"file-data", Value(Data(5, 'p'))}, {"transfer-ID", "T-3"}})));
    ASSERT_TRUE(pumpUntil([&] { return answers() == 1; }));
    EXPECT_EQ(answer(0)["success"].asBool(), true);
}

TEST_F(RelayTest, WhatMustBeIgnoredOrDroppedChangesNothing) {
    send(Value::dictionary({{"command", 3}}));
    // Carries no file-data: it decodes, but gets no answer even though it names a transfer.
    send(Value::dictionary({{"command", 1}, {"transfer-ID", "no-data"}}));
    send(Data{'j', 'u', 'n', 'k'});
    send(gzipBombOfZeros(4096)); // 4 GiB
    settle();
    EXPECT_TRUE(env_.log().contains(
        "Unknown incoming Tellis message for remote attachments with command 3, ignoring..."));
    // Counts the junk and the bomb; the two messages before them decode.
    EXPECT_EQ(env_.log().count("Dropping undecodable remote attachment message"), 2u);
    EXPECT_EQ(relay().currentTransfers(), 0);
    EXPECT_EQ(answers(), 0u);
    EXPECT_EQ(standin_->server().requestCount(), 0u);
}

TEST_F(RelayTest, FileDataOverTheLimitIsAnsweredAsFailedWithoutAnUpload) {
    // One byte over the limit, the smallest size to refuse. Unlike a request without data, this
    // one is answered.
    send(Value::dictionary(
        {{"command", 1}, {"file-data", Value(Data(kMaximumUploadSize + 1, 0))}, {"transfer-ID", "T-big"}}));
    ASSERT_TRUE(pumpUntil([&] { return answers() == 1; }));
    EXPECT_EQ(answer(0)["success"].asBool(), false);
    EXPECT_EQ(answer(0)["transfer-ID"].textOr(), "T-big");
    EXPECT_EQ(standin_->server().requestCount(), 0u);
}
