// The agent as a program of its own: started in a temporary device root, reached over its named
// service by a client in another process, its clean-up run by its activity on the shared clock.
#include "fixture.h"

#include <xpc/activity.h>
#include <xpc/connection.h>
#include <xpc/interface.h>

#include <foundation/clock.h>
#include <foundation/keyed_archive.h>
#include <foundation/plist.h>

#include <sqlite3.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform::xpc;

namespace {

std::string agentProgram() {
    // Tests live in <build>/tests, programs in <build>/bin.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" /
            "Marrowgate")
        .string();
}

// Whether a listener takes connections on the socket: its file appears when it is bound, a moment
// before it listens, and a client connecting in between is refused.
bool accepts(const std::string &socketPath) {
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    const bool connected =
        ::connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

} // namespace

// The agent follows the test's virtual clock through the shared clock page in its device root.
class AgentProcessTest : public ::testing::Test {
protected:
    void TearDown() override {
        client_.reset();
        if (agent_ > 0) {
            ::kill(agent_, SIGTERM);
            int status = 0;
            ::waitpid(agent_, &status, 0);
        }
    }
    testing_support::TempDeviceRoot &root() { return env_.root(); }
    // `activityPlan`: what a launcher would hand the agent for its activities (none: no launcher).
    void startAgent(std::optional<platform::Value> activityPlan = std::nullopt) {
        std::string program = agentProgram();
        ASSERT_TRUE(std::filesystem::exists(program)) << program;
        std::string plan;
        if (activityPlan) {
            auto xml = platform::plist::write(*activityPlan, platform::plist::Format::XML);
            ASSERT_TRUE(xml.ok());
            plan = std::string(xml->begin(), xml->end());
        }
        agent_ = ::fork();
        ASSERT_GE(agent_, 0);
        if (agent_ == 0) {
            if (!plan.empty())
                ::setenv(platform::xpc::Activities::kPlanEnvironment, plan.c_str(), 1);
            ::execl(program.c_str(), program.c_str(), nullptr);
            ::_exit(127);
        }
        // The agent is ready once its service socket takes connections.
        std::string socket = root().hostPath("/run/xpc/" + std::string(Marrowgate::kMarrowgateServiceName));
        ASSERT_LT(socket.size(), sizeof(sockaddr_un::sun_path)) << socket;
        bool ready = false;
        for (int i = 0; i < 2000000 && !(ready = accepts(socket)); ++i)
            std::this_thread::yield();
        ASSERT_TRUE(ready) << socket;
    }
    RemoteProxyRef connect() {
        client_ = InterfaceConnection::make(Connection::create(Marrowgate::kMarrowgateServiceName));
        client_->setRemoteObjectInterface(Marrowgate::thumbnailsInterface());
        client_->resume();
        return client_->remoteObjectProxy([](const platform::Error &e) { ADD_FAILURE() << e.description(); });
    }
    // The index's rows as "path" lines, read from its file as another process would.
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        sqlite3 *db = nullptr;
        std::string file =
            root().hostPath("/var/mobile/Library/Application Support/Glancer/cloudthumbnails.db");
        // No busy wait: the agent committing meanwhile makes this read come back short, and the
        // caller moves the clock on so that the agent's own lock wait can end.
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt *statement = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT last_seen_path FROM thumbnails ORDER BY last_seen_path", -1,
                                   &statement, nullptr) == SQLITE_OK)
                while (sqlite3_step(statement) == SQLITE_ROW)
                    out.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return out;
    }
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual, platform::Date{800000000}};
    pid_t agent_ = 0;
    std::shared_ptr<InterfaceConnection> client_;
};

TEST_F(AgentProcessTest, ProxyAddThenHasAcrossProcesses) {
    root().writeFile("/var/mobile/Documents/a.pages", "doc");
    startAgent();
    client_ = InterfaceConnection::make(Connection::create(Marrowgate::kMarrowgateServiceName));
    client_->setRemoteObjectInterface(Marrowgate::thumbnailsInterface());
    client_->resume();
    auto proxy =
        client_->remoteObjectProxy([](const platform::Error &e) { ADD_FAILURE() << e.description(); });

    auto has = callAndWait(proxy, "hasThumbnailForURL:updateLastHitDate:completion:",
                           {url("/var/mobile/Documents/a.pages"), Argument(platform::Value(true))});
    ASSERT_EQ(has.size(), 1u);
    EXPECT_EQ(has[0].value.asBool(), false);

    auto index = callAndWait(proxy, "askThumbnailAdditionIndex:", {});
    ASSERT_EQ(index.size(), 1u);
    ASSERT_TRUE(index[0].proxy);
    auto added =
        callAndWait(index[0].proxy, "addThumbnailForURL:completion:", {url("/var/mobile/Documents/a.pages")});
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].value.asBool(), true);

    has = callAndWait(proxy, "hasThumbnailForURL:updateLastHitDate:completion:",
                      {url("/var/mobile/Documents/a.pages"), Argument(platform::Value(true))});
    EXPECT_EQ(has.at(0).value.asBool(), true);
    EXPECT_TRUE(std::filesystem::exists(
        root().hostPath("/var/mobile/Library/Application Support/Glancer/cloudthumbnails.db")));
}

TEST_F(AgentProcessTest, TheCleanUpActivityRewritesMovedPathsAndDropsDeletedFilesWhenItRuns) {
    root().writeFile("/var/mobile/Documents/moved.pages", "doc");
    root().writeFile("/var/mobile/Documents/gone.pages", "doc");
    platform::Value criteria = platform::Value::dictionary(
        {{platform::xpc::XPC_ACTIVITY_INTERVAL, platform::xpc::XPC_ACTIVITY_INTERVAL_1_DAY},
         {platform::xpc::XPC_ACTIVITY_GRACE_PERIOD, 0},
         {platform::xpc::XPC_ACTIVITY_REPEATING, true}});
    startAgent(platform::Value::dictionary(
        {{Marrowgate::kCleanupActivityName,
          platform::Value::dictionary(
              {{"criteria", criteria}, {"due", platform::Value(platform::Date{800086400})}})}}));
    auto proxy = connect();
    auto index = callAndWait(proxy, "askThumbnailAdditionIndex:", {});
    ASSERT_TRUE(index.size() == 1 && index[0].proxy);
    for (const char *path : {"/var/mobile/Documents/moved.pages", "/var/mobile/Documents/gone.pages"})
        EXPECT_EQ(
            callAndWait(index[0].proxy, "addThumbnailForURL:completion:", {url(path)}).at(0).value.asBool(),
            true);
    std::filesystem::rename(root().hostPath("/var/mobile/Documents/moved.pages"),
                            root().hostPath("/var/mobile/Documents/renamed.pages"));
    std::filesystem::remove(root().hostPath("/var/mobile/Documents/gone.pages"));

    // Checked in but not due: nothing has run, and the rows still name the old paths.
    platform::Clock::advance(platform::seconds(60)); // lets the index write its batch
    std::vector<std::string> before;
    for (int i = 0; i < 200000 && (before = paths()).size() < 2; ++i) {
        platform::Clock::advance(std::chrono::milliseconds(10)); // far from the activity's due date
        std::this_thread::yield();
    }
    EXPECT_EQ(before, (std::vector<std::string>{"/var/mobile/Documents/gone.pages",
                                                "/var/mobile/Documents/moved.pages"}));

    // Due: the run rewrites the moved file's path (as the file system now names it) and drops the
    // deleted one.
    platform::Clock::advance(platform::seconds(86400));
    std::vector<std::string> after;
    for (int i = 0; i < 200 && (after = paths()) !=
                                   std::vector<std::string>{"/private/var/mobile/Documents/renamed.pages"};
         ++i) {
        platform::Clock::advance(platform::seconds(60)); // and lets the clean-up's batch reach the file
        for (int spin = 0; spin < 20000; ++spin)
            std::this_thread::yield();
    }
    EXPECT_EQ(after, (std::vector<std::string>{"/private/var/mobile/Documents/renamed.pages"}));
}

TEST_F(AgentProcessTest, AHotJournalLeftByAKilledWriterIsRolledBackKeepingEveryCommittedRow) {
    const std::vector<std::string> documents = {
        "/var/mobile/Documents/a.pages", "/var/mobile/Documents/b.pages", "/var/mobile/Documents/c.pages"};
    for (const auto &d : documents)
        root().writeFile(d, "doc");
    startAgent();
    auto index = callAndWait(connect(), "askThumbnailAdditionIndex:", {});
    ASSERT_TRUE(index.size() == 1 && index[0].proxy);
    for (const auto &d : documents)
        EXPECT_EQ(
            callAndWait(index[0].proxy, "addThumbnailForURL:completion:", {url(d)}).at(0).value.asBool(),
            true);
    std::vector<std::string> committed;
    for (int i = 0; i < 200 && (committed = paths()).size() < documents.size(); ++i) {
        platform::Clock::advance(platform::seconds(60)); // the batch's delay runs out
        for (int spin = 0; spin < 20000; ++spin)
            std::this_thread::yield();
    }
    ASSERT_EQ(committed, documents);
    index.clear();
    client_.reset();
    ::kill(agent_, SIGKILL);
    ::waitpid(agent_, nullptr, 0);
    agent_ = 0;
    // What a launcher does before it starts the agent again: the dead one's socket goes.
    std::filesystem::remove(root().hostPath("/run/xpc/" + std::string(Marrowgate::kMarrowgateServiceName)));

    // A writer killed in the middle of a transaction big enough to have written into the file.
    std::string file = root().hostPath("/var/mobile/Library/Application Support/Glancer/cloudthumbnails.db");
    auto sizeBefore = std::filesystem::file_size(file);
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        sqlite3 *db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(
            db,
            "PRAGMA cache_size = 10; BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
            "WHERE i < 3000) INSERT INTO thumbnails SELECT 100000 + i, randomblob(16), 0, "
            "'/var/mobile/Documents/unfinished-' || i FROM n;",
            nullptr, nullptr, nullptr);
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GT(std::filesystem::file_size(file + "-journal"), 0u);
    ASSERT_GT(std::filesystem::file_size(file), sizeBefore); // its pages reached the file

    startAgent();
    auto proxy = connect();
    for (const auto &d : documents)
        EXPECT_EQ(callAndWait(proxy, "hasThumbnailForURL:updateLastHitDate:completion:",
                              {url(d), Argument(platform::Value(false))})
                      .at(0)
                      .value.asBool(),
                  true)
            << d;
    EXPECT_EQ(paths(), documents);
    EXPECT_FALSE(std::filesystem::exists(file + "-journal"));
}

// The client tool, as a demo runs it: its commands in order over one connection, a missing document
// answered NO and bad arguments refused.
TEST_F(AgentProcessTest, TheClientToolAddsAndAsksInOrder) {
    root().writeFile("/var/mobile/Documents/b.pages", "doc");
    startAgent();
    const std::string tool = (std::filesystem::path(agentProgram()).parent_path() / "marrowgatectl").string();
    auto run = [&](const std::string &arguments) {
        std::string output;
        FILE *pipe = ::popen((tool + " " + arguments + " 2>&1").c_str(), "r");
        char buffer[512];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        const int status = pipe ? ::pclose(pipe) : -1;
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, output);
    };
    auto [status, output] = run("has /var/mobile/Documents/b.pages add /var/mobile/Documents/b.pages "
                                "has /var/mobile/Documents/b.pages add /var/mobile/Documents/none.pages");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "has /var/mobile/Documents/b.pages: NO\n"
                      "add /var/mobile/Documents/b.pages: YES\n"
                      "has /var/mobile/Documents/b.pages: YES\n"
                      "add /var/mobile/Documents/none.pages: NO\n");
    for (const char *bad : {"", "has", "remove /var/mobile/Documents/b.pages"})
        EXPECT_EQ(run(bad).first, 2) << bad;
}
