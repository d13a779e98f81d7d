// The agent's test fixtures, each on its own test environment (which ends by resetting the test
// seams of the sandbox, the thumbnail additions and the foundation's volumes and file coordinator):
// IndexTest (the user's index on virtual time) and ServiceTest (the service listening in the
// in-process messaging mode, clients connected with chosen identities); and the calls its tests
// make to the service.
#pragma once

#include <Marrowgate/thumbnail_addition_index.h>
#include <Marrowgate/thumbnails_service.h>

#include <GlancerThumbnailing/testing.h>
#include <GlancerThumbnailing/thumbnail_addition.h>
#include <sandbox/sandbox.h>
#include <sandbox/testing.h>

#include <xpc/in_process.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/file_coordinator.h>
#include <foundation/files.h>
#include <foundation/keyed_archive.h>
#include <foundation/testing.h>
#include <foundation/volumes.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

using namespace Marrowgate;
using namespace platform::xpc;
using GlancerThumbnailing::GLNThumbnailAddition;
using platform::URL;

class IndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Time stands still here, so a lock wait would never end: contention fails at once instead.
        Tablora::TBQConnection::setLockWaitLimit(platform::Duration::zero());
        index_ = GLNThumbnailAdditionIndex::make();
        ASSERT_TRUE(index_);
    }
    void TearDown() override {
        // Closed here, on this thread: a queued reset may hold the index a moment longer, and its
        // connection must not outlive the test's file.
        if (index_)
            index_->close();
        index_.reset();
        Tablora::TBQConnection::setLockWaitLimit(std::chrono::seconds(10));
    }
    testing_support::TempDeviceRoot &root() { return env_.root(); }
    static void advance(platform::Duration d) { platform::Clock::advance(d); }
    static platform::Date now() { return platform::Clock::now(); }

    URL document(const std::string &devicePath, const std::string &contents = "doc") {
        root().writeFile(devicePath, contents);
        return URL::fileURL(devicePath);
    }
    // Rows as another connection sees them after the batch is on disk.
    int64_t rows(const std::string &where = "") {
        if (auto db = index_->connection())
            db->serialQueue()->sync([&] { db->flush(); });
        sqlite3 *raw = nullptr;
        sqlite3_open(index_->path().c_str(), &raw);
        sqlite3_stmt *s = nullptr;
        std::string sql = "SELECT count(*) FROM thumbnails " + where;
        sqlite3_prepare_v2(raw, sql.c_str(), -1, &s, nullptr);
        int64_t n = s && sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
        sqlite3_finalize(s);
        sqlite3_close(raw);
        return n;
    }

    testing_support::DeviceEnvironment env_;
    std::shared_ptr<GLNThumbnailAdditionIndex> index_;
};

namespace service_testing {

// Calls an operation and waits (on the clock) for its one reply.
struct Reply {
    std::mutex mutex;
    platform::ClockCondition condition;
    std::vector<Arguments> replies;
};

inline Arguments callAndWait(const RemoteProxyRef &proxy, const std::string &op, Arguments args) {
    auto state = std::make_shared<Reply>();
    proxy->call(op, std::move(args), [state](const Arguments &reply) {
        std::lock_guard lock(state->mutex);
        state->replies.push_back(reply);
        state->condition.notifyAll();
    });
    std::unique_lock lock(state->mutex);
    EXPECT_TRUE(state->condition.waitFor(lock, platform::seconds(10), [&] {
        return !state->replies.empty();
    })) << op;
    return state->replies.empty() ? Arguments{} : state->replies.front();
}

inline Argument url(const std::string &path) {
    return Argument(platform::archive::urlObject(URL::fileURL(path).description()));
}

inline int64_t errorCode(const Argument &a) {
    auto e = platform::archive::errorFromObject(a.value);
    return e ? e->code() : -1;
}

} // namespace service_testing

// On the real clock: the service's replies come from its own queues, which the test only waits for.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        InProcess::enable();
        index_ = GLNThumbnailAdditionIndex::make();
        auto running = startThumbnailsService(index_, platform::Queue::serial("listener"));
        ASSERT_TRUE(running.ok());
        service_ = std::move(running).value();
        root().writeFile("/var/mobile/Documents/a.pages", "doc");
    }
    void TearDown() override {
        if (HasFailure())
            for (const auto &t : env_.log().texts())
                std::fprintf(stderr, "log: %s\n", t.c_str());
        index_->close();
        clients_.clear();
        service_.listener->cancel();
        service_ = {};
        index_.reset();
        InProcess::disable();
    }
    testing_support::TempDeviceRoot &root() { return env_.root(); }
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

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Real};
    std::shared_ptr<GLNThumbnailAdditionIndex> index_;
    RunningService service_;
    std::vector<std::shared_ptr<InterfaceConnection>> clients_;
};

using namespace service_testing;
