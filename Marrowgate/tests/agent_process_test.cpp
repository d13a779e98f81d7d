// The agent as a program of its own: started in a temporary device root, reached over its named
// service by a client in another process.
#include "thumbnails_service.h"

#include <xpc/connection.h>
#include <xpc/interface.h>

#include <foundation/clock.h>
#include <foundation/keyed_archive.h>

#include <testing/temp_device_root.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform::xpc;

namespace {

std::string agentProgram() {
    // Tests live in <build>/tests, programs in <build>/bin.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "Marrowgate").string();
}

struct Replies {
    std::mutex mutex;
    platform::ClockCondition condition;
    std::vector<Arguments> got;
};

Arguments call(const RemoteProxyRef &proxy, const std::string &op, Arguments args) {
    auto state = std::make_shared<Replies>();
    proxy->call(op, std::move(args), [state](const Arguments &reply) {
        std::lock_guard lock(state->mutex);
        state->got.push_back(reply);
        state->condition.notifyAll();
    });
    std::unique_lock lock(state->mutex);
    EXPECT_TRUE(state->condition.waitFor(lock, platform::seconds(20), [&] { return !state->got.empty(); })) << op;
    return state->got.empty() ? Arguments{} : state->got.front();
}

Argument url(const std::string &path) {
    return Argument(platform::archive::urlObject(platform::URL::fileURL(path).description()));
}

} // namespace

class AgentProcessTest : public testing_support::TempDeviceRootFixture {
protected:
    void TearDown() override {
        client_.reset();
        if (agent_ > 0) {
            ::kill(agent_, SIGTERM);
            int status = 0;
            ::waitpid(agent_, &status, 0);
        }
        TempDeviceRootFixture::TearDown();
    }
    void startAgent() {
        std::string program = agentProgram();
        ASSERT_TRUE(std::filesystem::exists(program)) << program;
        agent_ = ::fork();
        ASSERT_GE(agent_, 0);
        if (agent_ == 0) {
            ::execl(program.c_str(), program.c_str(), nullptr);
            ::_exit(127);
        }
        // The agent is ready once its service socket exists.
        std::string socket = root().hostPath("/run/xpc/" + std::string(Marrowgate::kMarrowgateServiceName));
        for (int i = 0; i < 20000000 && !std::filesystem::exists(socket); ++i)
            std::this_thread::yield();
        ASSERT_TRUE(std::filesystem::exists(socket));
    }
    pid_t agent_ = 0;
    std::shared_ptr<InterfaceConnection> client_;
};

TEST_F(AgentProcessTest, ProxyAddThenHasAcrossProcesses) {
    root().writeFile("/var/mobile/Documents/a.pages", "doc");
    startAgent();
    client_ = InterfaceConnection::make(Connection::create(Marrowgate::kMarrowgateServiceName));
    client_->setRemoteObjectInterface(Marrowgate::thumbnailsInterface());
    client_->resume();
    auto proxy = client_->remoteObjectProxy([](const platform::Error &e) { ADD_FAILURE() << e.description(); });

    auto has = call(proxy, "hasThumbnailForURL:updateLastHitDate:completion:",
                    {url("/var/mobile/Documents/a.pages"), Argument(platform::Value(true))});
    ASSERT_EQ(has.size(), 1u);
    EXPECT_EQ(has[0].value.asBool(), false);

    auto index = call(proxy, "askThumbnailAdditionIndex:", {});
    ASSERT_EQ(index.size(), 1u);
    ASSERT_TRUE(index[0].proxy);
    auto added = call(index[0].proxy, "addThumbnailForURL:completion:", {url("/var/mobile/Documents/a.pages")});
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].value.asBool(), true);

    has = call(proxy, "hasThumbnailForURL:updateLastHitDate:completion:",
               {url("/var/mobile/Documents/a.pages"), Argument(platform::Value(true))});
    EXPECT_EQ(has.at(0).value.asBool(), true);
    EXPECT_TRUE(std::filesystem::exists(
        root().hostPath("/var/mobile/Library/Application Support/Glancer/cloudthumbnails.db")));
}
