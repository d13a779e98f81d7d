// One table of cases, run on the engine pair in one process and on two daemons under xpclaunch in
// two device roots: every kind of payload, priorities, replies, receipts, time-outs, disconnects,
// reachability, and the faults.
#include "harness.h"

#include <foundation/files.h>
#include <foundation/uuid.h>

#include <fstream>
#include <random>

using namespace tellis_test;
using namespace platform;
using tellis::TellisDefaultPairedDevice;

namespace {

// Runs one set of messaging cases on both harnesses, the parameter choosing which. A case usually
// sends from the phone, steers the link or injects a fault through the Harness, waits for a
// condition, and then reads the two recorders. The sender's side shows results and receipts, the
// receiver's side the payloads. Arrival and result are recorded on different sides, so a case
// waits for each one it needs. To show that something does not happen, a case settles first and
// then checks that the count has not moved.
class LinkTable : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        h_ = makeHarness(GetParam());
        // A fatal failure here skips the body of the case, so no case starts on devices that never
        // linked.
        ASSERT_TRUE(h_->linked()) << h_->name();
        phone_ = h_->open(Side::Phone);
        wrist_ = h_->open(Side::Wrist);
    }
    void TearDown() override {
        // The services go before the harness that made them, while its devices are still there.
        phone_ = {};
        wrist_ = {};
        h_.reset();
    }
    // A file of `size` pseudo-random bytes in the phone's root; answers its device path.
    std::string makeFile(const std::string &name, size_t size) {
        std::string path = "/var/mobile/" + name;
        std::ofstream out(h_->root(Side::Phone) + path, std::ios::binary);
        // The seed is fixed, so a file of a given size has the same bytes on every run.
        std::mt19937 random(7);
        std::vector<uint32_t> block(16384);
        // Written in blocks of 16384 words, 65536 bytes: 64 MiB takes 1024 rounds. With size 0 the
        // loop does not run, and opening the stream alone has created the empty file.
        for (size_t done = 0; done < size;) {
            for (auto &word : block)
                word = random();
            // The last round writes just what is left when the size is no multiple of the block.
            size_t n = std::min(size - done, block.size() * sizeof(uint32_t));
            out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(n));
            done += n;
        }
        return path;
    }
    // Looks in the phone's root, so it is meant for files the phone sends, not for those the wrist
    // receives.
    std::string digestOf(const std::string &devicePath) {
        auto d = security::digestFile(security::DigestAlgorithm::SHA256, h_->root(Side::Phone) + devicePath);
        return d.ok() ? Recorder::hex(*d) : std::string();
    }
    // True for a failure as well as a success; the caller checks which one it was.
    bool resultCame(const std::string &identifier) {
        return h_->waitFor([&] { return phone_.recorder->resultOf(identifier).has_value(); });
    }
    Value fault(Side side, std::initializer_list<std::pair<const std::string, Value>> entries) {
        return h_->fault(side, Value::dictionary(entries));
    }

    std::unique_ptr<Harness> h_;
    Harness::Opened phone_;
    Harness::Opened wrist_;
};

} // namespace

TEST_P(LinkTable, ADictionaryArrivesFromThePairedDeviceAndItsResultIsSuccess) {
    std::string id = Harness::sendMessage(phone_, Value::dictionary({{"messageName", "wakeDevice"}}), 300);
    // A UUID as text: 32 hex digits and 4 hyphens.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id, platform::UUID::fromString(id)->uuidString()); // upper case
    ASSERT_TRUE(h_->waitFor([&] { return wrist_.recorder->count("message") == 1; }));
    Call got = wrist_.recorder->of("message").front();
    EXPECT_EQ(got.body["messageName"], Value("wakeDevice"));
    EXPECT_EQ(got.fromID, "device:" + h_->identifier(Side::Phone));
    // The receiver sees the sender's own identifier here, which is what a reply has to quote.
    EXPECT_EQ(got.context.outgoingResponseIdentifier, id);
    EXPECT_FALSE(got.context.expectsPeerResponse);
    ASSERT_TRUE(resultCame(id));
    EXPECT_TRUE(phone_.recorder->resultOf(id)->success);
    EXPECT_EQ(phone_.recorder->count("result"), 1u);
}

TEST_P(LinkTable, DataAnEmptyFileAndAProtobufArriveWithTheirMetadata) {
    std::string identifier;
    Error error;
    ASSERT_TRUE(phone_.service->sendData(Data{1, 2, 3}, {TellisDefaultPairedDevice}, 200, Value(),
                                         &identifier, &error));
    std::string empty = makeFile("empty.log", 0);
    ASSERT_TRUE(
        phone_.service->sendResourceAtURL("file://" + empty, Value::dictionary({{"name", "empty.log"}}),
                                          {TellisDefaultPairedDevice}, 200, Value(), &identifier, &error))
        << error.description();
    ASSERT_TRUE(phone_.service->sendProtobuf({7, true, Data{9}}, {TellisDefaultPairedDevice}, 100, Value(),
                                             &identifier, &error));
    ASSERT_TRUE(h_->waitFor([&] {
        return wrist_.recorder->count("data") == 1 && wrist_.recorder->count("resource") == 1 &&
               wrist_.recorder->count("protobuf") == 1;
    }));
    EXPECT_EQ(wrist_.recorder->of("data").front().data, (Data{1, 2, 3}));
    Call file = wrist_.recorder->of("resource").front();
    // Shows that the file was there during the call, as a failed size lookup would have recorded a
    // huge number and not 0.
    EXPECT_EQ(file.size, 0u);
    EXPECT_EQ(file.metadata["name"], Value("empty.log"));
    EXPECT_EQ(std::filesystem::path(file.path).filename(), "empty.log");
    // rfind with position 0 matches at the very start only, so this is a test for the prefix.
    EXPECT_EQ(file.path.rfind("/var/mobile/Library/Tellis/", 0), 0u) << file.path;
    Call protobuf = wrist_.recorder->of("protobuf").front();
    EXPECT_EQ(protobuf.body["type"], Value(7));
    EXPECT_EQ(protobuf.body["isResponse"], Value(true));
    // The incoming file is gone once the delegate call returned.
    EXPECT_TRUE(h_->waitFor([&] { return !std::filesystem::exists(h_->root(Side::Wrist) + file.path); }));
}

TEST_P(LinkTable, ALargeFileArrivesWholeWithTheSendersDigest) {
    // 64u << 20 is 67108864 bytes, 64 MiB, long enough in transit for a later message to overtake
    // it.
    std::string path = makeFile("big.bin", 64u << 20);
    std::string identifier;
    Error error;
    ASSERT_TRUE(phone_.service->sendResourceAtURL(path, Value::dictionary(), {TellisDefaultPairedDevice}, 100,
                                                  Value(), &identifier, &error));
    // An urgent message sent after it passes it between two chunks.
    std::string urgent = Harness::sendMessage(phone_, Value::dictionary({{"n", 1}}), 300);
    ASSERT_TRUE(h_->waitFor([&] { return wrist_.recorder->count("resource") == 1; }));
    ASSERT_TRUE(resultCame(identifier));
    EXPECT_TRUE(phone_.recorder->resultOf(identifier)->success);
    Call file = wrist_.recorder->of("resource").front();
    EXPECT_EQ(file.size, 64u << 20);
    EXPECT_EQ(file.digest, digestOf(path));
    // The full list is needed here, since of() would lose the order between a message and a
    // resource.
    auto calls = wrist_.recorder->calls();
    EXPECT_EQ(calls.front().what, "message"); // the urgent one came first
}

TEST_P(LinkTable, WaitingPayloadsGoByPriorityThenInOrder) {
    // With the link down all six payloads wait together, so the order of arrival is decided by the
    // queue and not by how fast each was sent.
    h_->unlink();
    for (auto [n, priority] : {std::pair{1, 100}, {2, 200}, {3, 300}, {4, 100}, {5, 300}, {6, 200}})
        ASSERT_FALSE(Harness::sendMessage(phone_, Value::dictionary({{"n", n}}), priority).empty());
    h_->relink();
    ASSERT_TRUE(h_->waitFor([&] { return wrist_.recorder->count("message") == 6; }));
    std::vector<int64_t> order;
    for (const auto &c : wrist_.recorder->of("message"))
        order.push_back(c.body["n"].asInt64().value_or(0));
    // Priority 300 goes first with 3 and 5, then 200 with 2 and 6, then 100 with 1 and 4; within a
    // priority the earlier send leads.
    EXPECT_EQ(order, (std::vector<int64_t>{3, 5, 2, 6, 1, 4}));
}

TEST_P(LinkTable, AReplyCarriesTheIdentifierItAnswers) {
    std::string request = Harness::sendMessage(
        phone_, Value::dictionary({{"messageName", "profile"}}), 300,
        Value::dictionary({{tellis::TellisSendMessageOptionExpectsPeerResponseKey, true}}));
    ASSERT_TRUE(h_->waitFor([&] { return wrist_.recorder->count("message") == 1; }));
    Call asked = wrist_.recorder->of("message").front();
    EXPECT_TRUE(asked.context.expectsPeerResponse);
    EXPECT_EQ(asked.context.outgoingResponseIdentifier, request);
    // The reply is an ordinary message whose options name the request, so it gets an identifier of
    // its own.
    std::string answer =
        Harness::sendMessage(wrist_, Value::dictionary({{"profile", Value::dictionary()}}), 300,
                             Value::dictionary({{tellis::TellisSendMessageOptionPeerResponseIdentifierKey,
                                                 asked.context.outgoingResponseIdentifier}}));
    ASSERT_FALSE(answer.empty());
    ASSERT_TRUE(h_->waitFor([&] { return phone_.recorder->count("message") == 1; }));
    Call reply = phone_.recorder->of("message").front();
    // Incoming names the request being answered, and outgoing the reply itself, which could be
    // answered in turn.
    EXPECT_EQ(reply.context.incomingResponseIdentifier, request);
    EXPECT_EQ(reply.context.outgoingResponseIdentifier, answer);
}

TEST_P(LinkTable, AReceiptFollowsTheDelegateCallOnlyWhenAsked) {
    std::string plain = Harness::sendMessage(phone_, Value::dictionary({{"n", 1}}));
    std::string asked = Harness::sendMessage(
        phone_, Value::dictionary({{"n", 2}}), 200,
        Value::dictionary({{tellis::TellisSendMessageOptionWantsClientAcknowledgementKey, true}}));
    // Waits for one receipt only; the settle further down gives a wrong second one time to show up
    // before the count is checked again.
    ASSERT_TRUE(h_->waitFor([&] { return phone_.recorder->count("receipt") == 1; }));
    EXPECT_EQ(phone_.recorder->of("receipt").front().identifier, asked);
    // The plain one's result came (before the asked one's receipt), and no receipt for it.
    ASSERT_TRUE(resultCame(plain));
    h_->settle();
    EXPECT_EQ(phone_.recorder->count("receipt"), 1u);
}

TEST_P(LinkTable, ATimeOutFailsAndALatePayloadIsDroppedWhenEnforced) {
    h_->unlink();
    std::string waiting = Harness::sendMessage(phone_, Value::dictionary({{"n", 1}}), 200, timeoutOptions(5));
    // Six seconds on the virtual clock pass the five-second time-out while the payload is still
    // waiting for a link.
    Clock::advance(seconds(6));
    ASSERT_TRUE(resultCame(waiting));
    EXPECT_FALSE(phone_.recorder->resultOf(waiting)->success);
    EXPECT_EQ(phone_.recorder->resultOf(waiting)->error->code(), tellis::TellisErrorTimedOut);
    h_->relink();

    // Stored by the wrist's daemon while no program of the service is there, then too late for it.
    wrist_ = {};
    // A second service is used because the wrist has no program open on it, so what is sent has no
    // delegate to go to yet.
    auto other = h_->open(Side::Phone, "test.other.service");
    std::string enforced =
        Harness::sendMessage(other, Value::dictionary({{"n", 2}}), 200, timeoutOptions(5, true));
    std::string lenient = Harness::sendMessage(other, Value::dictionary({{"n", 3}}), 200, timeoutOptions(5));
    // Both results come although no program on the wrist has seen either payload: a result does
    // not wait for the delegate call.
    ASSERT_TRUE(h_->waitFor([&] { return other.recorder->count("result") == 2; }));
    // Both payloads are now a second past their time-out. Only the one sent with enforcement is
    // dropped on the wrist; the other is still delivered.
    Clock::advance(seconds(6));
    auto late = h_->open(Side::Wrist, "test.other.service");
    ASSERT_TRUE(h_->waitFor([&] { return late.recorder->count("message") >= 1; }));
    // The wait above ends at the first message, so this gives the enforced one time to appear if
    // it had been kept.
    h_->settle();
    ASSERT_EQ(late.recorder->count("message"), 1u);
    EXPECT_EQ(late.recorder->of("message").front().body["n"], Value(3));
    // The phone's program saw the one payload that came back through the first test as well.
    EXPECT_TRUE(phone_.recorder->resultOf(waiting).has_value());
}

TEST_P(LinkTable, ADisconnectFailsEveryPayloadInFlightOnce) {
    // The link stays up but the device counts as far, so payloads limited to local delivery are
    // accepted and then held.
    fault(Side::Phone, {{"fault", "nearby"}, {"on", false}});
    std::vector<std::string> ids;
    for (int n = 0; n < 5; ++n)
        ids.push_back(Harness::sendMessage(
            phone_, Value::dictionary({{"n", n}}), 200,
            Value::dictionary({{tellis::TellisSendMessageOptionLocalDeliveryKey, true}})));
    h_->settle();
    EXPECT_EQ(phone_.recorder->count("result"), 0u); // local only: waiting while far
    // Losing the link fails these held payloads, unlike ordinary ones sent while already unlinked,
    // which wait for the next link.
    h_->unlink();
    ASSERT_TRUE(h_->waitFor([&] { return phone_.recorder->count("result") == 5; }));
    for (const auto &id : ids) {
        auto result = phone_.recorder->resultOf(id);
        // Stops the case when there is no result, as the next line reads through the optional.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->error->code(), tellis::TellisErrorDisconnected);
    }
    fault(Side::Phone, {{"fault", "nearby"}, {"on", true}});
    h_->relink();
    h_->settle();
    // Still five after the device is near and linked again: a failed payload is neither sent again
    // nor given a second result.
    EXPECT_EQ(phone_.recorder->count("result"), 5u);
    EXPECT_EQ(wrist_.recorder->count("message"), 0u);
}

TEST_P(LinkTable, FireAndForgetFailsAtOnceWhileUnlinkedAndOthersWait) {
    h_->unlink();
    std::string gone =
        Harness::sendMessage(phone_, Value::dictionary({{"n", 1}}), 200,
                             Value::dictionary({{tellis::TellisSendMessageOptionFireAndForgetKey, true}}));
    std::string waits = Harness::sendMessage(phone_, Value::dictionary({{"n", 2}}));
    ASSERT_TRUE(resultCame(gone));
    // Refusal and failure differ: the send was accepted and has an identifier, and the error comes
    // later through the result.
    EXPECT_EQ(phone_.recorder->resultOf(gone)->error->code(), tellis::TellisErrorNotLinked);
    EXPECT_FALSE(phone_.recorder->resultOf(waits));
    h_->relink();
    ASSERT_TRUE(resultCame(waits));
    EXPECT_TRUE(phone_.recorder->resultOf(waits)->success)
        << phone_.recorder->resultOf(waits)->error.value_or(Error()).description();
    // A separate wait, as the phone may have its result before the wrist's delegate has been
    // called. The one message is number 2, so the failed one was not sent after the relink.
    ASSERT_TRUE(h_->waitFor([&] { return wrist_.recorder->count("message") == 1; }));
    EXPECT_EQ(wrist_.recorder->of("message").front().body["n"], Value(2));
}

TEST_P(LinkTable, LocalOnlyWaitsWhileTheDeviceIsFar) {
    fault(Side::Phone, {{"fault", "nearby"}, {"on", false}});
    // The far state has to be seen by the service before sending, or the local-only payload might
    // go out while the device still counts as near.
    ASSERT_TRUE(h_->waitFor([&] {
        auto d = phone_.service->devices();
        return !d.empty() && d.front().isConnected && !d.front().isNearby;
    }));
    std::string local =
        Harness::sendMessage(phone_, Value::dictionary({{"n", 1}}), 200,
                             Value::dictionary({{tellis::TellisSendMessageOptionLocalDeliveryKey, true}}));
    std::string anyway = Harness::sendMessage(phone_, Value::dictionary({{"n", 2}}));
    // This one was sent second and finishes first, so a held local-only payload does not block
    // those behind it.
    ASSERT_TRUE(resultCame(anyway));
    EXPECT_FALSE(phone_.recorder->resultOf(local));
    EXPECT_GE(phone_.recorder->count("nearby"), 1u);
    fault(Side::Phone, {{"fault", "nearby"}, {"on", true}});
    ASSERT_TRUE(resultCame(local));
    EXPECT_TRUE(phone_.recorder->resultOf(local)->success);
}

TEST_P(LinkTable, FaultsOfSendsAndResults) {
    // Refused at once.
    fault(Side::Phone, {{"fault", "refuseSends"}, {"count", 1}});
    // The fault has a count of 1, so it is used up by this send and the ones after it are accepted
    // again.
    Error error;
    EXPECT_TRUE(Harness::sendMessage(phone_, Value::dictionary(), 200, Value::dictionary(), &error).empty());
    EXPECT_EQ(error.code(), tellis::TellisErrorRefused);
    // Accepted without an identifier: its one result names none.
    fault(Side::Phone, {{"fault", "withoutIdentifier"}, {"count", 1}});
    // Starts with another text, so the check for an empty identifier proves that the call wrote to
    // it.
    std::string identifier = "unset";
    ASSERT_TRUE(phone_.service->sendMessage(Value::dictionary(), {TellisDefaultPairedDevice}, 200, Value(),
                                            &identifier, &error));
    EXPECT_EQ(identifier, "");
    ASSERT_TRUE(resultCame(""));
    // Failed after acceptance.
    fault(Side::Phone, {{"fault", "failAfterAcceptance"}, {"count", 1}});
    std::string failed = Harness::sendMessage(phone_, Value::dictionary());
    ASSERT_TRUE(resultCame(failed));
    EXPECT_EQ(phone_.recorder->resultOf(failed)->error->code(), tellis::TellisErrorInjectedFailure);
    // Held results come when released.
    fault(Side::Phone, {{"fault", "holdResults"}, {"on", true}});
    std::string held = Harness::sendMessage(phone_, Value::dictionary({{"held", true}}));
    // Two messages in all: the one accepted without an identifier and the held one. The refused
    // send and the one failed after acceptance do not reach the wrist.
    ASSERT_TRUE(h_->waitFor([&] { return wrist_.recorder->count("message") == 2; }));
    h_->settle();
    // The wrist already has the payload, so the fault holds back just the sender's result, not the
    // delivery.
    EXPECT_FALSE(phone_.recorder->resultOf(held));
    fault(Side::Phone, {{"fault", "holdResults"}, {"on", false}});
    ASSERT_TRUE(resultCame(held));
    EXPECT_TRUE(phone_.recorder->resultOf(held)->success);
}

TEST_P(LinkTable, FaultsOfReceiptsAccountsSendersAndStatistics) {
    auto wants = Value::dictionary({{tellis::TellisSendMessageOptionWantsClientAcknowledgementKey, true}});
    fault(Side::Phone, {{"fault", "receipts"}, {"mode", "delay"}, {"seconds", 30}});
    std::string delayed = Harness::sendMessage(phone_, Value::dictionary({{"n", 1}}), 200, wants);
    // The result is not tied to the receipt: it comes while the receipt is still being delayed.
    ASSERT_TRUE(resultCame(delayed));
    h_->settle();
    EXPECT_EQ(phone_.recorder->count("receipt"), 0u);
    // One second past the 30-second delay, on the virtual clock.
    Clock::advance(seconds(31));
    ASSERT_TRUE(h_->waitFor([&] { return phone_.recorder->count("receipt") == 1; }));
    EXPECT_EQ(phone_.recorder->of("receipt").front().identifier, delayed);
    // Dropped from now on: the receipt of the next one never comes (checked at the end).
    fault(Side::Phone, {{"fault", "receipts"}, {"mode", "drop"}});
    Harness::sendMessage(phone_, Value::dictionary({{"n", 2}}), 200, wants);
    ASSERT_TRUE(h_->waitFor([&] { return wrist_.recorder->count("message") == 2; }));

    // No account: nothing can be sent on the service.
    fault(Side::Phone,
          {{"fault", "noAccount"}, {"service", "com.corvane.private.tinsmel.ferrimond"}, {"on", true}});
    // Opened after the fault is set, so the service has no account from the start.
    auto without = h_->open(Side::Phone, "com.corvane.private.tinsmel.ferrimond");
    EXPECT_TRUE(without.service->accounts().empty());
    Error error;
    EXPECT_TRUE(Harness::sendMessage(without, Value::dictionary(), 200, Value::dictionary(), &error).empty());
    EXPECT_EQ(error.code(), tellis::TellisErrorNoAccount);

    // A payload from another sender reaches the program with that sender.
    fault(Side::Wrist, {{"fault", "inject"},
                        {"service", kService},
                        {"fromID", "device:SOMEONE-ELSE"},
                        {"kind", "message"},
                        {"body", Value::dictionary({{"messageName", "unenrollDevice"}})}});
    // The third message on the wrist is the injected one, which no send of the phone accounts for;
    // the two before it came from the receipt steps.
    ASSERT_TRUE(h_->waitFor([&] { return wrist_.recorder->count("message") == 3; }));
    EXPECT_EQ(wrist_.recorder->of("message").back().fromID, "device:SOMEONE-ELSE");

    // Scripted statistics.
    fault(Side::Phone, {{"fault", "statistics"},
                        {"answer", Value::dictionary({{"syncMessagesStats", Value::dictionary()}})}});
    // The completion runs on its own queue while the test polls, so both take this mutex around
    // `stats`.
    std::mutex mutex;
    std::optional<Value> stats;
    auto queue = Queue::serial("test.stats");
    // The block captures the mutex and `stats` by reference, so they must live until it has run;
    // the wait below sees to that.
    tellis::TellisGetDeliveryStatsWithCompletionBlock(queue, [&](const Value &v) {
        std::lock_guard lock(mutex);
        stats = v;
    });
    ASSERT_TRUE(h_->waitFor([&] {
        std::lock_guard lock(mutex);
        return stats.has_value();
    }));
    EXPECT_EQ(*stats, Value::dictionary({{"syncMessagesStats", Value::dictionary()}}));
    h_->settle();
    // The one receipt is the delayed one from the start. The dropped one has had the rest of the
    // case to arrive.
    EXPECT_EQ(phone_.recorder->count("receipt"), 1u);
}

// Each case runs once per harness, with the parameter as the last part of its name, such as
// Messaging/LinkTable.LocalOnlyWaitsWhileTheDeviceIsFar/pair. GoogleTest wants these suffixes
// unique and made of letters, digits and underscores, which a new harness name must keep to.
INSTANTIATE_TEST_SUITE_P(Messaging, LinkTable, ::testing::Values("pair", "daemons"),
                         [](const auto &parameter) { return parameter.param; });
