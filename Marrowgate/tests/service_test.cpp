/*
 * Drives the thumbnail addition service through proxies that carry a chosen peer identity and
 * checks what comes back. Each test connects, sends selectors by name through callAndWait and
 * reads the reply arguments by position. Additions, sandbox rules and file promises are set up
 * directly by the tests, so a reply can be compared with the state it came from. The cases cover
 * granted and refused reads, removal through a promise, the nested index proxy and which callers
 * are admitted.
 */
#include "fixture.h"

// The reply has four positions: the addition's URL, its metadata, a read token and the error.
// Three calls on one connection take it through no addition, a seeded addition and a token that
// cannot be issued.
TEST_F(ServiceTest, StoreURLNeedsReadAccessAndAnAddition) {
    auto proxy = connect(me());
    auto reply = callAndWait(
        proxy, "thumbnailsStoreURLForURL:completionBlock:", {url("/var/mobile/Documents/a.pages")});
    ASSERT_EQ(reply.size(), 4u);
    EXPECT_TRUE(reply[0].value.isNull());
    EXPECT_EQ(errorCode(reply[3]), 0); // no additions

    ASSERT_TRUE(GLNThumbnailAddition::seedAddition(URL::fileURL("/var/mobile/Documents/a.pages"),
                                                   platform::Data{1, 2},
                                                   platform::Value::dictionary({{"w", 64}}))
                    .ok());
    reply = callAndWait(proxy,
                        "thumbnailsStoreURLForURL:completionBlock:", {url("/var/mobile/Documents/a.pages")});
    ASSERT_EQ(reply.size(), 4u);
    const std::string *addition = platform::archive::urlFromObject(reply[0].value);
    ASSERT_TRUE(addition);
    EXPECT_EQ(reply[1].value["w"].asInt64(), 64);
    ASSERT_TRUE(reply[2].value.isText());
    EXPECT_TRUE(reply[3].value.isNull());
    // The reply names a device path but the extension is checked against a host path, hence
    // root(). The token must open the addition's file and not the document it belongs to.
    std::string additionHost = root().hostPath(*URL::fromString(*addition)->filePath());
    EXPECT_TRUE(platform::sandbox::verifyReadExtension(*reply[2].value.asText(), additionHost));
    EXPECT_FALSE(platform::sandbox::verifyReadExtension(*reply[2].value.asText(),
                                                        root().hostPath("/var/mobile/Documents/a.pages")));

    // The addition is still seeded, so the failed token is the only change from the call before;
    // the URL may arrive as text or as a dictionary.
    platform::sandbox::failNextIssue();
    reply = callAndWait(proxy,
                        "thumbnailsStoreURLForURL:completionBlock:", {url("/var/mobile/Documents/a.pages")});
    EXPECT_TRUE(reply[0].value.isText() || reply[0].value.isDictionary());
    EXPECT_TRUE(reply[2].value.isNull()); // a missing token does not fail the reply
}

TEST_F(ServiceTest, RefusedAndMissingDocumentsBothGiveCode1) {
    auto proxy = connect(me());
    platform::sandbox::addTestRule(0, platform::sandbox::Operation::ReadData,
                                   root().hostPath("/var/mobile/Documents"), false);
    // With an addition in place, the refusal of a.pages cannot be mistaken for the "no additions"
    // answer, which has code 0. Both paths lie under the denied folder, so the code does not tell
    // the caller whether a document exists.
    ASSERT_TRUE(GLNThumbnailAddition::seedAddition(URL::fileURL("/var/mobile/Documents/a.pages"),
                                                   platform::Data{1}, platform::Value::dictionary())
                    .ok());
    for (const char *path : {"/var/mobile/Documents/a.pages", "/var/mobile/Documents/missing.pages"}) {
        auto reply = callAndWait(proxy, "thumbnailsStoreURLForURL:completionBlock:", {url(path)});
        ASSERT_EQ(reply.size(), 4u) << path;
        EXPECT_EQ(errorCode(reply[3]), 1) << path;
        EXPECT_TRUE(reply[0].value.isNull() && reply[2].value.isNull()) << path;
    }
}

TEST_F(ServiceTest, PromiseIsJudgedOnItsPhysicalURL) {
    auto proxy = connect(me());
    root().writeFile("/var/mobile/Library/Physical/a.pages", "real");
    platform::files::FileCoordinator::setPromise("/var/mobile/Documents/promised.pages",
                                                 "/var/mobile/Library/Physical/a.pages");
    // Only the physical folder is closed to writing. The promised path lies in Documents, which
    // stays writable, so a check on the URL as sent would let this removal through.
    platform::sandbox::addTestRule(0, platform::sandbox::Operation::WriteData,
                                   root().hostPath("/var/mobile/Library/Physical"), false);
    auto reply = callAndWait(proxy, "removeThumbnailAdditionsOnURL:completionBlock:",
                             {url("/var/mobile/Documents/promised.pages")});
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(errorCode(reply[0]), 1);
    EXPECT_TRUE(GLNThumbnailAddition::removals().empty());

    // The counterpart: an ordinary document in the same Documents folder is removed, and it is the
    // sole entry because the refused call recorded none.
    reply = callAndWait(
        proxy, "removeThumbnailAdditionsOnURL:completionBlock:", {url("/var/mobile/Documents/a.pages")});
    EXPECT_TRUE(reply[0].value.isNull());
    EXPECT_EQ(GLNThumbnailAddition::removals(), std::vector<std::string>{"/var/mobile/Documents/a.pages"});
}

TEST_F(ServiceTest, IndexProxyAddsAndHasAnswers) {
    auto proxy = connect(me());
    auto reply = callAndWait(proxy, "askThumbnailAdditionIndex:", {});
    ASSERT_EQ(reply.size(), 1u);
    ASSERT_TRUE(reply[0].proxy);
    auto added =
        callAndWait(reply[0].proxy, "addThumbnailForURL:completion:", {url("/var/mobile/Documents/a.pages")});
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].value.asBool(), true);
    // The addition went in through the nested index proxy and is asked for through the outer one,
    // then on index_ itself: all three must see the same index.
    auto has = callAndWait(proxy, "hasThumbnailForURL:updateLastHitDate:completion:",
                           {url("/var/mobile/Documents/a.pages"), Argument(platform::Value(true))});
    EXPECT_EQ(has.at(0).value.asBool(), true);
    EXPECT_TRUE(index_->hasThumbnailForURL(URL::fileURL("/var/mobile/Documents/a.pages"), false));
}

TEST_F(ServiceTest, AnotherUserWithoutTheEntitlementIsRefused) {
    PeerIdentity stranger = me();
    stranger.uid = getuid() + 1000;
    stranger.entitlements = platform::Value::dictionary();
    auto refused = std::make_shared<Reply>();
    // A refusal arrives at the connection's error handler and not in the reply block. The handler
    // shares ownership of the record and may run on another thread, so it stores the code under
    // the mutex before notifying.
    auto proxy = connect(stranger, [refused](const platform::Error &e) {
        std::lock_guard lock(refused->mutex);
        refused->replies.push_back({Argument(platform::Value(e.code()))});
        refused->condition.notifyAll();
    });
    proxy->call("askThumbnailAdditionIndex:", {},
                [](const Arguments &) { ADD_FAILURE() << "answered a stranger"; });
    {
        std::unique_lock lock(refused->mutex);
        EXPECT_TRUE(refused->condition.waitFor(lock, platform::seconds(10),
                                               [&] { return !refused->replies.empty(); }));
    }

    // Still the foreign uid: only the entitlement differs from the refused peer, so it alone gets
    // the caller admitted.
    PeerIdentity entitled = stranger;
    entitled.entitlements = platform::Value::dictionary({{kMarrowgateClientEntitlement, true}});
    auto allowed = connect(entitled);
    auto reply = callAndWait(allowed, "askThumbnailAdditionIndex:", {});
    EXPECT_EQ(reply.size(), 1u);
}
