// What a client may learn and change through the service: each operation judged on the URL it then
// works on, for the identity the client had when it connected.
#include "fixture.h"

#include <sys/stat.h>

namespace {
// An empty reply, or a first value that is not a boolean, counts as no.
bool boolReply(const Arguments &reply) { return !reply.empty() && reply[0].value.asBool().value_or(false); }

// The service hands out the index as a proxy in its reply's only argument; a reply of another size
// gives null, which the callers check before using it.
RemoteProxyRef indexProxy(const RemoteProxyRef &service) {
    auto reply = callAndWait(service, "askThumbnailAdditionIndex:", {});
    return reply.size() == 1 ? reply[0].proxy : nullptr;
}
} // namespace

TEST_F(ServiceTest, APromiseIsServedOnItsPhysicalURL) {
    auto proxy = connect(me());
    const std::string promised = "/var/mobile/Documents/promised.pages";
    const std::string physical = "/var/mobile/Library/Physical/a.pages";
    root().writeFile(physical, "real");
    // No file is written at the promised path and the addition is seeded on the physical one, so
    // the service can find it only by following the promise.
    platform::files::FileCoordinator::setPromise(promised, physical);
    ASSERT_TRUE(GLNThumbnailAddition::seedAddition(URL::fileURL(physical), platform::Data{7},
                                                   platform::Value::dictionary({{"w", 32}}))
                    .ok());

    auto store = callAndWait(proxy, "thumbnailsStoreURLForURL:completionBlock:", {url(promised)});
    // The arguments used here are the addition's URL at 0, the read extension's text at 2 and the
    // error at 3, which is null on success.
    ASSERT_EQ(store.size(), 4u);
    EXPECT_TRUE(store[3].value.isNull()) << errorCode(store[3]);
    const std::string *addition = platform::archive::urlFromObject(store[0].value);
    ASSERT_TRUE(addition);
    ASSERT_TRUE(store[2].value.isText());
    // The sandbox works on host paths, so the device path in the returned URL is mapped through
    // the test root before the extension is checked against it.
    EXPECT_TRUE(platform::sandbox::verifyReadExtension(
        *store[2].value.asText(), root().hostPath(*URL::fromString(*addition)->filePath())));

    auto index = indexProxy(proxy);
    ASSERT_TRUE(index);
    EXPECT_TRUE(boolReply(callAndWait(index, "addThumbnailForURL:completion:", {url(promised)})));
    EXPECT_TRUE(boolReply(callAndWait(proxy, "hasThumbnailForURL:updateLastHitDate:completion:",
                                      {url(promised), Argument(platform::Value(false))})));
    // Asks the index itself under the physical URL, which shows where the row was stored; the
    // service would have followed the promise again.
    EXPECT_TRUE(index_->hasThumbnailForURL(URL::fileURL(physical), false));
    EXPECT_TRUE(boolReply(callAndWait(index, "removeThumbnailForURL:completion:", {url(promised)})));
    EXPECT_FALSE(index_->hasThumbnailForURL(URL::fileURL(physical), false));

    auto removed = callAndWait(proxy, "removeThumbnailAdditionsOnURL:completionBlock:", {url(promised)});
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_TRUE(removed[0].value.isNull());
    // Exactly one removal, and on the physical path: an extra one on the promised path would fail
    // this too.
    EXPECT_EQ(GLNThumbnailAddition::removals(), std::vector<std::string>{physical});
}

TEST_F(ServiceTest, IndexOperationsNeedTheAccessTheyAreJudgedBy) {
    using platform::sandbox::Operation;
    // A lookup needs ReadMetadata, while an add or a removal needs WriteData. The lookup is tried
    // on both the service and the index proxy, since each offers it.
    struct Case {
        const char *name;
        Operation denied;
        bool viaProxy;
        const char *op;
        bool rowBefore; // the document is in the index before the call (and must stay as it was)
    } cases[] = {
        {"has", Operation::ReadMetadata, false, "hasThumbnailForURL:updateLastHitDate:completion:", true},
        {"proxy has", Operation::ReadMetadata, true,
         "hasThumbnailForURL:updateLastHitDate:completion:", true},
        {"proxy add", Operation::WriteData, true, "addThumbnailForURL:completion:", false},
        {"proxy remove", Operation::WriteData, true, "removeThumbnailForURL:completion:", true},
    };
    auto proxy = connect(me());
    auto index = indexProxy(proxy);
    ASSERT_TRUE(index);
    auto doc = URL::fileURL("/var/mobile/Documents/a.pages");
    for (const auto &c : cases) {
        // Clears what the previous case left, so that the row's presence depends on rowBefore
        // alone. Both calls go straight to the index, before the rule is in force.
        index_->removeThumbnailForURL(doc);
        if (c.rowBefore) {
            ASSERT_TRUE(index_->addThumbnailForURL(doc));
        }
        platform::sandbox::addTestRule(0, c.denied, root().hostPath("/var/mobile/Documents"), false);
        Arguments args{url("/var/mobile/Documents/a.pages")};
        // Only the lookup takes a second argument, the one for updating the last hit date.
        if (std::string(c.op).rfind("has", 0) == 0)
            args.push_back(Argument(platform::Value(true)));
        auto reply = callAndWait(c.viaProxy ? index : proxy, c.op, args);
        // A refusal arrives as an ordinary reply of no. A call that failed instead would reach the
        // connection's error handler, which fails the test.
        EXPECT_FALSE(boolReply(reply)) << c.name;
        platform::sandbox::clearTestRules();
        // For the add, no row before must mean no row now; for the others the row must have
        // survived the refused call.
        EXPECT_EQ(index_->hasThumbnailForURL(doc, false), c.rowBefore) << c.name;
    }
}

TEST_F(ServiceTest, AReusedPidDoesNotInheritAnotherClientsGrants) {
    // Only the owner can reach the folder.
    root().writeFile("/var/mobile/Private/a.pages", "doc");
    root().writeFile("/var/mobile/Private/b.pages", "doc");
    // Mode 0700 on the folder shuts out other users whatever the modes of the files inside.
    ASSERT_EQ(::chmod(root().hostPath("/var/mobile/Private").c_str(), 0700), 0);
    PeerIdentity first = me();
    auto firstProxy = connect(first);
    auto firstIndex = indexProxy(firstProxy);
    ASSERT_TRUE(firstIndex);
    // Puts a.pages in the index, so that the second client's no further down means a refusal and
    // not a missing row.
    EXPECT_TRUE(boolReply(
        callAndWait(firstIndex, "addThumbnailForURL:completion:", {url("/var/mobile/Private/a.pages")})));

    // Another user's process that got the same pid, entitled to connect.
    PeerIdentity second = first;
    // Copied from the first and then changed, so the pid stays the same while the user differs:
    // uid 501 would become 1501. The groups are replaced as well, or a shared one could still give
    // access.
    second.uid = first.uid + 1000;
    second.gid = first.gid + 1000;
    second.groups = {second.gid};
    second.entitlements = platform::Value::dictionary({{kMarrowgateClientEntitlement, true}});
    auto secondProxy = connect(second);
    auto secondIndex = indexProxy(secondProxy);
    ASSERT_TRUE(secondIndex);
    EXPECT_FALSE(
        boolReply(callAndWait(secondProxy, "hasThumbnailForURL:updateLastHitDate:completion:",
                              {url("/var/mobile/Private/a.pages"), Argument(platform::Value(false))})));
    EXPECT_FALSE(boolReply(
        callAndWait(secondIndex, "addThumbnailForURL:completion:", {url("/var/mobile/Private/b.pages")})));
    EXPECT_FALSE(boolReply(
        callAndWait(secondIndex, "removeThumbnailForURL:completion:", {url("/var/mobile/Private/a.pages")})));
    auto store = callAndWait(
        secondProxy, "thumbnailsStoreURLForURL:completionBlock:", {url("/var/mobile/Private/a.pages")});
    ASSERT_EQ(store.size(), 4u);
    // errorCode gives -1 when there is no error, so 1 can only come from an error really sent.
    EXPECT_EQ(errorCode(store[3]), 1);

    // The first client keeps what it may do.
    EXPECT_TRUE(
        boolReply(callAndWait(firstProxy, "hasThumbnailForURL:updateLastHitDate:completion:",
                              {url("/var/mobile/Private/a.pages"), Argument(platform::Value(false))})));
    // Asked of the index directly, to show that the second client's refused add left no row
    // behind.
    EXPECT_FALSE(index_->hasThumbnailForURL(URL::fileURL("/var/mobile/Private/b.pages"), false));
}
