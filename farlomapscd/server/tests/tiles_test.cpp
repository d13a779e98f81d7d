// Tile fetches from the map-data store: one FETCHED_TILE per valid key and one closing reply per
// fetch, cancels and corrupt-tile reports reaching the loader.
#include "fixture.h"

#include <Skorvath/resource_folders.h>
#include <foundation/plist.h>

namespace flc_test {
namespace {

// Every byte has the same value, so one byte is enough to tell keys apart. A size of 15 or 17
// makes a key that the server must treat as malformed.
SKVTileKey key(uint8_t fill, size_t size = kSKVTileKeySize) { return SKVTileKey(size, fill); }

// Fills the on-disk store that the loader reads and collects the tiles the wrist receives. Tiles
// come as messages of their own and not in the reply to the fetch, so the tests look at both:
// tiles() for the contents and the reply for the end.
class TilesTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        store_ = SKVResourceCachesDirectory() + "/Tiles";
        ASSERT_TRUE(platform::files::createFolder(store_).ok());
        // Key 2, for example, holds "tile 2" with the entity tag "v2"; the tests rely on this
        // pattern.
        for (uint8_t fill : {1, 2, 3})
            writeTile(key(fill), "tile " + std::to_string(fill), "v" + std::to_string(fill));
        // Registered before the server starts, and filled from a callback, which is why the list
        // is guarded by the mutex.
        wrist_->addMessageObserverForType(fl::FETCHED_TILE, [this](fl::MessagePtr message) {
            std::lock_guard lock(mutex_);
            tiles_.push_back(std::move(message));
        });
        startServer();
    }
    void TearDown() override {
        {
            std::lock_guard lock(mutex_);
            tiles_.clear();
        }
        ServerTest::TearDown();
    }
    // A tile is two files: the bytes under the key's hex name, and a property list beside it with
    // the entity tag, source and preliminary flag. The last two values come back to the wrist as
    // user information, so changing them here breaks the checks in the first test.
    void writeTile(const SKVTileKey &tileKey, const std::string &bytes, const std::string &etag) {
        const std::string path = store_ + "/" + SKVTileKeyHex(tileKey);
        ASSERT_TRUE(platform::files::writeAtomically(path, bytes).ok());
        auto facts = platform::plist::write(
            platform::Value::dictionary({{"etag", etag}, {"source", 7}, {"preliminary", true}}),
            platform::plist::Format::XML);
        ASSERT_TRUE(facts.ok());
        ASSERT_TRUE(platform::files::writeAtomically(path + ".plist", *facts).ok());
    }
    // All keys share one TILE_REQUESTS argument, and the identifier is the second argument. A test
    // that drops the identifier keeps element 0 and so depends on this order. With no keys the
    // first argument is still sent, but holds no requests.
    static fl::FLMessage fetch(const std::string &identifier,
                               const std::vector<std::pair<SKVTileKey, std::optional<std::string>>> &keys) {
        fl::FLArgument requests;
        requests.setTag(fl::TILE_REQUESTS);
        for (const auto &[tileKey, etag] : keys) {
            fl::FLTileRequest request;
            request.setTileKey(fl::Bytes(tileKey.begin(), tileKey.end()));
            request.setCachedETag(etag);
            requests.addTileRequestValue(request);
        }
        return message(fl::FETCH_TILES, {requests, stringArgument(fl::REQUEST_IDENTIFIER, identifier)});
    }
    std::vector<fl::MessagePtr> tiles() {
        std::lock_guard lock(mutex_);
        return tiles_;
    }
    // Keeps the order of the arguments, so comparing the result checks their sequence as well as
    // which ones are present.
    static std::vector<int32_t> tagsOf(const fl::FLMessage &tile) {
        std::vector<int32_t> tags;
        for (const auto &argument : tile.arguments())
            tags.push_back(argument.tag());
        return tags;
    }

    std::string store_;
    std::mutex mutex_;
    std::vector<fl::MessagePtr> tiles_;
};

TEST_F(TilesTest, EachValidKeyGetsItsTileAndTheFetchOneEmptyReplyAfterTheLast) {
    Answer answer = ask(fetch("r1", {{key(1), std::nullopt},
                                     {key(9, 15), std::nullopt},
                                     {key(2), std::nullopt},
                                     {key(9, 17), std::nullopt},
                                     {key(3), std::nullopt}}));
    ASSERT_EQ(answer.calls, 1);
    ASSERT_TRUE(answer.reply);
    EXPECT_TRUE(answer.reply->arguments().empty());
    auto received = tiles();
    // Five keys were asked for; those of 15 and 17 bytes are skipped without a message of their
    // own, which leaves three tiles. The closing reply is empty and just marks the end.
    ASSERT_EQ(received.size(), 3u);
    // A set, because loads may finish in any order and the tiles are sent as they come.
    std::set<std::string> bodies;
    for (const auto &tile : received) {
        EXPECT_EQ((tagsOf(*tile)), (std::vector<int32_t>{fl::REQUEST_IDENTIFIER, fl::TILE_KEY, fl::ETAG,
                                                         fl::DATA, fl::USER_INFO}));
        EXPECT_EQ(*tile->argumentForTag(fl::REQUEST_IDENTIFIER)->stringValue(), "r1");
        const auto &data = *tile->argumentForTag(fl::DATA)->dataValue();
        bodies.insert(std::string(data.begin(), data.end()));
        const auto &info = tile->argumentForTag(fl::USER_INFO)->stringToObjectMaps();
        ASSERT_EQ(info.size(), 2u);
        // The entries are read by position, so their order counts too: the preliminary flag first,
        // then the source. The values are the ones writeTile() stored.
        EXPECT_EQ(*info[0].key(), SKVTileLoadResultIsPreliminaryKey);
        EXPECT_TRUE(info[0].boolValue());
        EXPECT_EQ(*info[1].key(), SKVTileLoadResultSourceKey);
        EXPECT_EQ(info[1].intValue(), 7u);
    }
    EXPECT_EQ(bodies, (std::set<std::string>{"tile 1", "tile 2", "tile 3"}));
    auto records = skorvath_controls::records();
    // Malformed keys never reach the loader. The loader's client is named after the request
    // identifier and is opened and closed once for the whole fetch, not once per tile.
    EXPECT_EQ(records.loads.size(), 3u);
    EXPECT_EQ(std::count(records.opens.begin(), records.opens.end(), "CompanionService-r1"), 1);
    EXPECT_EQ(std::count(records.closes.begin(), records.closes.end(), "CompanionService-r1"), 1);
}

TEST_F(TilesTest, AMatchingEntityTagDropsTheBytesAndAFailedLoadCarriesOnlyItsError) {
    skorvath_controls::setTileError(SKVTileKeyHex(key(2)), platform::Error("SKVErrorDomain", 42));
    // Key 1 sends the stored tag "v1", so its bytes are left out while the tag and user
    // information still go. Key 3 sends "old" against the stored "v3" and gets the full tile. Key
    // 2 has an error set for it, and its message holds no tag, data or user information.
    Answer answer = ask(fetch("r2", {{key(1), "v1"}, {key(2), std::nullopt}, {key(3), "old"}}));
    ASSERT_TRUE(answer.reply);
    // The first byte identifies the key, since all its bytes are alike.
    std::map<uint8_t, std::vector<int32_t>> byKey;
    for (const auto &tile : tiles())
        byKey[(*tile->argumentForTag(fl::TILE_KEY)->dataValue())[0]] = tagsOf(*tile);
    EXPECT_EQ(byKey[1],
              (std::vector<int32_t>{fl::REQUEST_IDENTIFIER, fl::TILE_KEY, fl::ETAG, fl::USER_INFO}));
    EXPECT_EQ(byKey[2], (std::vector<int32_t>{fl::REQUEST_IDENTIFIER, fl::TILE_KEY, fl::ERROR}));
    EXPECT_EQ(byKey[3], (std::vector<int32_t>{fl::REQUEST_IDENTIFIER, fl::TILE_KEY, fl::ETAG, fl::DATA,
                                              fl::USER_INFO}));
}

TEST_F(TilesTest, AFetchOfOnlyMalformedKeysIsAnsweredAtOnceAndUnusableFetchesNotAtAll) {
    // With no valid key there is no load whose end could trigger the closing reply, so it has to
    // be sent straight away.
    Answer malformed = ask(fetch("r3", {{key(1, 15), std::nullopt}}));
    ASSERT_EQ(malformed.calls, 1);
    ASSERT_TRUE(malformed.reply);
    EXPECT_TRUE(malformed.reply->arguments().empty());
    EXPECT_TRUE(skorvath_controls::records().loads.empty());
    // Without requests or without an identifier there is nothing to answer; the wrist times out.
    fl::FLMessage noIdentifier = fetch("r4", {{key(1), std::nullopt}});
    // Keeps the requests and drops the identifier, without which tiles could not be matched to
    // their fetch.
    noIdentifier.setArguments({noIdentifier.arguments()[0]});
    Answer none = ask(noIdentifier);
    EXPECT_EQ(none.calls, 0);
    Answer empty = ask(fetch("r5", {}));
    EXPECT_EQ(empty.calls, 0);
    EXPECT_TRUE(tiles().empty());
    // Moves the clock on so that the waits for the two replies that never come can run out here,
    // before the fixture is taken down.
    platform::Clock::advance(platform::seconds(121));
    settle();
}

TEST_F(TilesTest, AReusedIdentifierAndARepeatedKeyStillGiveOneReplyPerFetch) {
    // Both loads of the first fetch hang for a second while the second fetch, under the same
    // identifier, can finish at once. This overlap is what could mix up the two fetches.
    skorvath_controls::setTileDelay(SKVTileKeyHex(key(1)), platform::seconds(1));
    // The counters are shared with the reply callbacks by value, so a reply that comes late still
    // finds its counter.
    auto first = std::make_shared<std::atomic<int>>(0), second = std::make_shared<std::atomic<int>>(0);
    wrist_->sendMessage(
        std::make_shared<fl::FLMessage>(fetch("same", {{key(1), std::nullopt}, {key(1), std::nullopt}})),
        std::nullopt, [first](fl::ReplyPtr, std::optional<platform::Error>) { ++*first; });
    wrist_->sendMessage(std::make_shared<fl::FLMessage>(fetch("same", {{key(2), std::nullopt}})),
                        std::nullopt, [second](fl::ReplyPtr, std::optional<platform::Error>) { ++*second; });
    settle();
    // Key 2 finished the second fetch and was not credited to the first, which is still waiting.
    // State looked up by identifier alone would confuse them.
    EXPECT_EQ(first->load(), 0);
    EXPECT_EQ(second->load(), 1);
    platform::Clock::advance(platform::seconds(1));
    settle();
    EXPECT_EQ(first->load(), 1);
    EXPECT_EQ(second->load(), 1);
    // The repeated key is served twice: two tiles for key 1 and one for key 2. Counting distinct
    // keys would give the first fetch one tile too few to wait for.
    EXPECT_EQ(tiles().size(), 3u);
}

TEST_F(TilesTest, TileBytesInFlightPassTheWindowOnlyByOnePayloadAndEveryFetchIsAnswered) {
    // Two fetches of 30 tiles of 4 KiB: while no send result comes, what went is the window's worth.
    std::vector<std::pair<SKVTileKey, std::optional<std::string>>> first, second;
    for (uint8_t i = 0; i < 60; ++i) {
        // The fill runs from 100 to 159, which fits in a byte and stays clear of keys 1 to 3
        // written by SetUp.
        const SKVTileKey tileKey = key(static_cast<uint8_t>(100 + i));
        writeTile(tileKey, std::string(4096, static_cast<char>('a' + i % 26)), "e");
        (i < 30 ? first : second).emplace_back(tileKey, std::nullopt);
    }
    auto replies = std::make_shared<std::atomic<int>>(0);
    // Without send results nothing leaves the count of bytes in flight, so sending stops once the
    // window is full and what has gone out can be measured. The tile bodies add up to 60 times
    // 4096, or 245760 bytes, far more than the window of 51200.
    pair_->holdResults(Side::Phone, true);
    for (const auto &[identifier, keys] : {std::pair{"w1", first}, std::pair{"w2", second}})
        wrist_->sendMessage(std::make_shared<fl::FLMessage>(fetch(identifier, keys)), std::nullopt,
                            [replies](fl::ReplyPtr, std::optional<platform::Error>) { ++*replies; });
    settle();
    size_t bytes = 0, payloads = 0, largest = 0;
    for (const auto &sent : pair_->sends(Side::Phone)) {
        const size_t size = sent["size"].asUInt64().value_or(0);
        bytes += size;
        largest = std::max(largest, size);
        ++payloads;
    }
    EXPECT_GT(payloads, 0u);
    EXPECT_GE(bytes, 51200u);
    // A message may start while the count is still under the limit, so the last one can overshoot,
    // though by less than its own size. At 51199 bytes one more would go, and at 51200 none.
    EXPECT_LT(bytes, 51200u + largest);
    pair_->holdResults(Side::Phone, false);
    settle();
    // Once the results flow again, the queued tiles drain and both fetches get their reply;
    // holding them back lost nothing.
    EXPECT_EQ(tiles().size(), 60u);
    EXPECT_EQ(replies->load(), 2);
}

// Loads complete on the global queue all at once; sends that waited there for the connection's
// queue held every global thread, and the transport's work behind them never ran.
TEST_F(TilesTest, FourFetchesOfFiftyAtOnceAreAllServed) {
    std::vector<std::vector<std::pair<SKVTileKey, std::optional<std::string>>>> fetches(4);
    for (int i = 0; i < 200; ++i) {
        SKVTileKey tileKey(16, 0);
        tileKey[0] = static_cast<uint8_t>(i & 0xFF);
        // Bytes 0 and 1 together hold the counter. Below 200 the second stays 0 and the first is
        // enough to keep the keys distinct.
        tileKey[1] = static_cast<uint8_t>(i >> 8);
        tileKey[15] = 0xB5;
        writeTile(tileKey, std::string(4096, 'x'), "e");
        // Dividing by 50 puts tiles 0 to 49 in the first fetch and 150 to 199 in the last.
        fetches[static_cast<size_t>(i / 50)].emplace_back(tileKey, std::nullopt);
    }
    auto replies = std::make_shared<std::atomic<int>>(0);
    for (size_t f = 0; f < fetches.size(); ++f)
        wrist_->sendMessage(std::make_shared<fl::FLMessage>(fetch("b" + std::to_string(f), fetches[f])),
                            std::nullopt,
                            [replies](fl::ReplyPtr, std::optional<platform::Error>) { ++*replies; });
    settle();
    // The clock is not advanced, so the counts must be reached by the queued work alone; a stalled
    // queue would leave them short.
    EXPECT_EQ(tiles().size(), 200u);
    EXPECT_EQ(replies->load(), 4);
}

TEST_F(TilesTest, CancelEndsTheRequestsLoadsAndCorruptReportsNeedSixteenBytes) {
    // The load must still be running when the cancel arrives, and the settle() between the two
    // messages makes sure that the fetch is taken up first.
    skorvath_controls::setTileDelay(SKVTileKeyHex(key(1)), platform::seconds(5));
    auto replies = std::make_shared<std::atomic<int>>(0);
    wrist_->sendMessage(std::make_shared<fl::FLMessage>(fetch("r6", {{key(1), std::nullopt}})), std::nullopt,
                        [replies](fl::ReplyPtr, std::optional<platform::Error>) { ++*replies; });
    settle();
    wrist_->sendMessage(std::make_shared<fl::FLMessage>(
                            message(fl::CANCEL_TILES, {stringArgument(fl::REQUEST_IDENTIFIER, "r6")})),
                        std::nullopt);
    settle();
    EXPECT_EQ(skorvath_controls::records().cancels, (std::vector<std::string>{"CompanionService-r6"}));
    auto received = tiles();
    // A cancelled tile is still reported, as one message with the cancel error, and the fetch then
    // closes with its usual reply. The wrist therefore sees the same ending as for a fetch that
    // ran through.
    ASSERT_EQ(received.size(), 1u);
    auto error = fl::errorValue(*received[0]->argumentForTag(fl::ERROR));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kSKVErrorCancelled);
    EXPECT_EQ(replies->load(), 1);
    // The delayed load's own end finds the fetch answered and sends nothing more.
    platform::Clock::advance(platform::seconds(5));
    settle();
    EXPECT_EQ(tiles().size(), 1u);
    EXPECT_EQ(replies->load(), 1);

    // The same report is sent with a 16-byte and a 15-byte key. No reply handler is given, so the
    // loader's records are where the difference shows: the short key is dropped before it gets
    // there.
    for (const auto &corrupt : {key(4), key(4, 15)}) {
        fl::FLArgument tileKey;
        tileKey.setTag(fl::TILE_KEY);
        tileKey.setDataValue(fl::Bytes(corrupt.begin(), corrupt.end()));
        wrist_->sendMessage(std::make_shared<fl::FLMessage>(message(fl::REPORT_CORRUPT_TILE, {tileKey})),
                            std::nullopt);
    }
    settle();
    EXPECT_EQ(skorvath_controls::records().corruptReports, (std::vector<std::string>{SKVTileKeyHex(key(4))}));
}

} // namespace
} // namespace flc_test
