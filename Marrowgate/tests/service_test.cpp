#include "thumbnails_service.h"

#include <GlancerThumbnailing/thumbnail_addition.h>
#include <sandbox/sandbox.h>

#include <xpc/in_process.h>

#include <foundation/clock.h>
#include <foundation/file_coordinator.h>
#include <foundation/keyed_archive.h>
#include <foundation/volumes.h>

#include <testing/log_capture.h>
#include <testing/temp_device_root.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>

using namespace Marrowgate;
using namespace platform::xpc;
using GlancerThumbnailing::GLNThumbnailAddition;
using platform::URL;

namespace {

// Calls an operation and waits (on the clock) for its one reply.
struct Reply {
    std::mutex mutex;
    platform::ClockCondition condition;
    std::vector<Arguments> replies;
};

Arguments callAndWait(const RemoteProxyRef &proxy, const std::string &op, Arguments args) {
    auto state = std::make_shared<Reply>();
    proxy->call(op, std::move(args), [state](const Arguments &reply) {
        std::lock_guard lock(state->mutex);
        state->replies.push_back(reply);
        state->condition.notifyAll();
    });
    std::unique_lock lock(state->mutex);
    EXPECT_TRUE(
        state->condition.waitFor(lock, platform::seconds(10), [&] { return !state->replies.empty(); }));
    return state->replies.empty() ? Arguments{} : state->replies.front();
}

Argument url(const std::string &path) {
    return Argument(platform::archive::urlObject(URL::fileURL(path).description()));
}

int64_t errorCode(const Argument &a) {
    auto e = platform::archive::errorFromObject(a.value);
    return e ? e->code() : -1;
}

} // namespace

class ServiceTest : public testing_support::TempDeviceRootFixture {
protected:
    void SetUp() override {
        TempDeviceRootFixture::SetUp();
        InProcess::enable();
        index_ = GLNThumbnailAdditionIndex::make();
        auto running = startThumbnailsService(index_, platform::Queue::serial("listener"));
        ASSERT_TRUE(running.ok());
        service_ = std::move(running).value();
        root().writeFile("/var/mobile/Documents/a.pages", "doc");
    }
    void TearDown() override {
        if (HasFailure())
            for (const auto &t : logs_.texts())
                std::fprintf(stderr, "log: %s\n", t.c_str());
        index_->close();
        clients_.clear();
        service_.listener->cancel();
        service_ = {};
        index_.reset();
        InProcess::disable();
        platform::sandbox::clearTestRules();
        platform::files::FileCoordinator::clearPromises();
        GLNThumbnailAddition::resetForTests();
        platform::volumes::clearTestVolumes();
        TempDeviceRootFixture::TearDown();
    }
    RemoteProxyRef connect(PeerIdentity as, std::function<void(const platform::Error &)> onError = nullptr) {
        InProcess::setPeerIdentity(std::move(as));
        auto client = InterfaceConnection::make(Connection::create(kMarrowgateServiceName));
        client->setRemoteObjectInterface(thumbnailsInterface());
        client->resume();
        clients_.push_back(client);
        if (!onError)
            onError = [](const platform::Error &e) { ADD_FAILURE() << "call failed: " << e.description(); };
        return client->remoteObjectProxy(std::move(onError));
    }
    PeerIdentity me() {
        PeerIdentity p = *PeerIdentity::current();
        return p;
    }
    testing_support::LogCapture logs_;
    std::shared_ptr<GLNThumbnailAdditionIndex> index_;
    RunningService service_;
    std::vector<std::shared_ptr<InterfaceConnection>> clients_;
};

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
    std::string additionHost = root().hostPath(*URL::fromString(*addition)->filePath());
    EXPECT_TRUE(platform::sandbox::verifyReadExtension(*reply[2].value.asText(), additionHost));
    EXPECT_FALSE(platform::sandbox::verifyReadExtension(*reply[2].value.asText(),
                                                        root().hostPath("/var/mobile/Documents/a.pages")));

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
    platform::sandbox::addTestRule(0, platform::sandbox::Operation::WriteData,
                                   root().hostPath("/var/mobile/Library/Physical"), false);
    auto reply = callAndWait(proxy, "removeThumbnailAdditionsOnURL:completionBlock:",
                             {url("/var/mobile/Documents/promised.pages")});
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(errorCode(reply[0]), 1);
    EXPECT_TRUE(GLNThumbnailAddition::removals().empty());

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

    PeerIdentity entitled = stranger;
    entitled.entitlements = platform::Value::dictionary({{kMarrowgateClientEntitlement, true}});
    auto allowed = connect(entitled);
    auto reply = callAndWait(allowed, "askThumbnailAdditionIndex:", {});
    EXPECT_EQ(reply.size(), 1u);
}
