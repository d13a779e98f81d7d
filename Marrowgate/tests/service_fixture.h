// The service's test fixture: a temporary device root, the in-process messaging mode, the service
// listening, and clients connected with chosen identities.
#pragma once

#include <Marrowgate/thumbnails_service.h>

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

namespace service_testing {

// Calls an operation and waits (on the clock) for its one reply.
struct Reply {
    // Guards replies, which the reply handler fills while the caller waits in callAndWait.
    std::mutex mutex;
    platform::ClockCondition condition;
    std::vector<Arguments> replies;
};

inline Arguments callAndWait(const RemoteProxyRef &proxy, const std::string &op, Arguments args) {
    // Shared with the handler, because a reply that comes after the wait has timed out would
    // otherwise write to a state that is gone.
    auto state = std::make_shared<Reply>();
    proxy->call(op, std::move(args), [state](const Arguments &reply) {
        std::lock_guard lock(state->mutex);
        state->replies.push_back(reply);
        state->condition.notifyAll();
    });
    // The condition tests replies before it sleeps, so a reply that came before this lock was
    // taken is not missed.
    std::unique_lock lock(state->mutex);
    EXPECT_TRUE(
        state->condition.waitFor(lock, platform::seconds(10), [&] { return !state->replies.empty(); }));
    // After a timeout the test is already marked as failed and the caller gets empty arguments, so
    // it must check the size before indexing.
    return state->replies.empty() ? Arguments{} : state->replies.front();
}

inline Argument url(const std::string &path) {
    return Argument(platform::archive::urlObject(URL::fileURL(path).description()));
}

// Gives -1 when the argument holds no error.
inline int64_t errorCode(const Argument &a) {
    auto e = platform::archive::errorFromObject(a.value);
    return e ? e->code() : -1;
}

} // namespace service_testing

class ServiceTest : public testing_support::TempDeviceRootFixture {
protected:
    void SetUp() override {
        TempDeviceRootFixture::SetUp();
        // In-process messaging has to be on before the service starts listening, and the index has
        // to exist to be handed to it.
        InProcess::enable();
        index_ = GLNThumbnailAdditionIndex::make();
        auto running = startThumbnailsService(index_, platform::Queue::serial("listener"));
        ASSERT_TRUE(running.ok());
        service_ = std::move(running).value();
        root().writeFile("/var/mobile/Documents/a.pages", "doc");
    }
    void TearDown() override {
        // The log is printed only for a failed test, and first, before the shutdown below can add
        // lines to it.
        if (HasFailure())
            for (const auto &t : logs_.texts())
                std::fprintf(stderr, "log: %s\n", t.c_str());
        // The index is closed while the service still holds it; its last references go with
        // service_ and index_ below, before the device root is torn down.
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
        // The identity is a process-wide setting, so it has to be set before the connection is
        // made; a test may then connect another client under a different one.
        InProcess::setPeerIdentity(std::move(as));
        auto client = InterfaceConnection::make(Connection::create(kMarrowgateServiceName));
        client->setRemoteObjectInterface(thumbnailsInterface());
        client->resume();
        // Kept until TearDown, so that the connection does not depend on the caller holding on to
        // the proxy.
        clients_.push_back(client);
        // By default a failed call fails the test; a test that expects one passes its own handler.
        if (!onError)
            onError = [](const platform::Error &e) { ADD_FAILURE() << "call failed: " << e.description(); };
        return client->remoteObjectProxy(std::move(onError));
    }
    // Returns a copy of this process's identity, which a test can change before connecting with
    // it.
    PeerIdentity me() {
        PeerIdentity p = *PeerIdentity::current();
        return p;
    }
    testing_support::LogCapture logs_;
    std::shared_ptr<GLNThumbnailAdditionIndex> index_;
    RunningService service_;
    std::vector<std::shared_ptr<InterfaceConnection>> clients_;
};

using namespace service_testing;
