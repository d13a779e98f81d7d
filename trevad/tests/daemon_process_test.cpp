// trevad as a process on the test's clock page: the mount-time run, the run-time daemon's control
// transport from a client in the test and from the migration host with the plug-in, and its exits.
#include "fixture.h"

#include <TrevadShared/control.h>
#include <TrevadShared/paths.h>
#include <TrevadShared/status_store.h>

#include <Dormath/device_control.h>
#include <Dormath/key_bag.h>
#include <datavolume/protected_volume_testing.h>
#include <datavolume/testing.h>

#include <xpc/listener.h>
#include <xpc/message.h>

#include <foundation/clock.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <testing/launcher.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace trevad;
using namespace datavolume::testkit;
using platform::Value;

// Starts the real trevad as a child, with and without its mount argument, and talks to it over its
// socket from the test and from a migration host. Most tests seed a volume and do the mount run
// first, because the run-time daemon exits when there is no status file. startDaemon then waits
// until the socket accepts, so requests do not race the start. Access is granted by writing an
// entitlements file, and daemon_ holds the child's number until it has been reaped.
bool accepts(const std::string &socketPath) {
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte is held back, so the zeroed address keeps a terminating null even when the path is
    // too long and gets cut.
    std::memcpy(address.sun_path, socketPath.data(),
                std::min(socketPath.size(), sizeof address.sun_path - 1));
    const bool connected =
        ::connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

class DaemonProcessTest : public TrevadFixture {
protected:
    void TearDown() override {
        // 0 means no child is left. The test matters because kill with 0 would signal the test's
        // own process group.
        if (daemon_ > 0) {
            ::kill(daemon_, SIGKILL);
            ::waitpid(daemon_, nullptr, 0);
        }
    }
    void seedVolume(std::vector<int> classes) {
        ASSERT_TRUE(
            writeFigures(Value::dictionary({{"fileSystemID", 9}, {"blockSize", 4096}, {"freeBlocks", 1}}))
                .ok());
        // Makes five files for each class, with numbers from 1: three classes give 15 files, two
        // give 10.
        ASSERT_TRUE(seedProtectedVolume(protectedFilesOfClasses(1, 5, std::move(classes))).ok());
    }
    void entitle(const std::string &program) {
        // The table is read and extended rather than replaced, so entries for other programs
        // remain; a missing or unreadable file starts an empty one.
        Value table = Value::dictionary();
        if (auto bytes = platform::files::readFile("/etc/xpc/entitlements.plist"); bytes.ok())
            table = platform::plist::readValue(*bytes).valueOr(Value::dictionary());
        (*table.asDictionary())[program] = Value::dictionary({{kRollEntitlement, true}});
        ASSERT_TRUE(platform::files::createFolder("/etc/xpc").ok());
        ASSERT_TRUE(
            platform::files::writeAtomically("/etc/xpc/entitlements.plist",
                                             *platform::plist::write(table, platform::plist::Format::XML))
                .ok());
    }
    // The test binary itself is the client, so its resolved path is the name to entitle.
    std::string self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }
    void startDaemon() {
        const std::string program = testing_support::buildProgram("trevad");
        daemon_ = ::fork();
        ASSERT_GE(daemon_, 0);
        // _exit skips the test framework's cleanup in the child, and 127 marks a program that
        // could not be executed.
        if (daemon_ == 0) {
            ::execl(program.c_str(), program.c_str(), nullptr);
            ::_exit(127);
        }
        const std::string socket = env_.root().hostPath(std::string("/run/xpc/") + kControlService);
        bool ready = false;
        // Gives up after two million tries. There is no sleep, only a yield, so the wait ends soon
        // after the socket is up.
        for (int i = 0; i < 2000000 && !(ready = accepts(socket)); ++i) {
            int status = 0;
            // WNOHANG makes this a check, not a wait: a daemon that died early fails the test at
            // once with its log.
            if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
                daemon_ = 0;
                FAIL() << "trevad ended: " << status << "\n" << logText();
            }
            std::this_thread::yield();
        }
        ASSERT_TRUE(ready) << socket;
    }
    int waitDaemon() {
        int status = 0;
        ::waitpid(daemon_, &status, 0);
        // The child is reaped, so TearDown must not signal a number that may belong to another
        // process by now.
        daemon_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    testing_support::Launcher launcher_{env_.root()};
    pid_t daemon_ = 0;
};

TEST_F(DaemonProcessTest, ARunTimeStartWithoutStatusFileMakesNothing) {
    // No argument is passed, which selects the run-time start, and no mount run has made a status
    // file.
    const std::string program = testing_support::buildProgram("trevad");
    daemon_ = ::fork();
    ASSERT_GE(daemon_, 0);
    if (daemon_ == 0) {
        ::execl(program.c_str(), program.c_str(), nullptr);
        ::_exit(127);
    }
    // Having nothing to do is a normal end, so the exit code is 0 and not an error.
    EXPECT_EQ(waitDaemon(), 0);
    EXPECT_FALSE(platform::files::exists(kStatusFile));
    EXPECT_TRUE(logged("Trevad Runtime, No status file exiting.."));
}

TEST_F(DaemonProcessTest, TheMountTimeRunCollectsAndARefusedFolderStopsIt) {
    seedVolume({1, 2, 3});
    EXPECT_EQ(launcher_.run("trevad", {"mount"}), 0);
    // A second store in the test reads what the finished process wrote, so these checks cover the
    // file and not just the daemon's memory.
    StatusStore status;
    status.load();
    EXPECT_EQ(status.snapshot().totalFiles, 15u);
    EXPECT_TRUE(bit(status.word(), 1) && bit(status.word(), 29));
    EXPECT_TRUE(platform::files::exists(kWorkFile));

    // A folder of the daemon's swapped for a link: nothing is touched, the run ends with 1.
    ASSERT_EQ(std::system(("mv '" + env_.root().hostPath(kTrevadFolder) + "' '" +
                           env_.root().hostPath("/var/db/moved") + "'")
                              .c_str()),
              0);
    ASSERT_EQ(
        ::symlink(env_.root().hostPath("/var/db/moved").c_str(), env_.root().hostPath(kTrevadFolder).c_str()),
        0);
    EXPECT_EQ(launcher_.run("trevad", {"mount"}), 1);
    EXPECT_TRUE(logged("is a link; not touching it"));
}

TEST_F(DaemonProcessTest, TheControlTransportChecksItsPeers) {
    seedVolume({1, 2, 3});
    ASSERT_EQ(launcher_.run("trevad", {"mount"}), 0);
    startDaemon();

    auto client = platform::xpc::PlistClient::open(kControlService);
    ASSERT_TRUE(client.ok());
    // A dictionary without a known command still gets an answer, so a client is not left waiting.
    ASSERT_TRUE((*client)->send(Value::dictionary({{"Other", 1}})).ok());
    auto reply = (*client)->receive(platform::seconds(30));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*(*reply)["IPCStatus"].asText(), "Error");

    uint64_t word = 0;
    // The same call is refused here and accepted after entitle, with no restart between: the
    // daemon looks at the entitlement while running.
    EXPECT_EQ(trevadGetStatus(&word), -3) << "not entitled";
    entitle(self());
    ASSERT_EQ(trevadGetStatus(&word), 0);
    EXPECT_TRUE(bit(word, 1));
    EXPECT_EQ(trevadSetStatus(5), -1) << "the status is never set from outside";
    std::optional<Value> results;
    // The exchange itself succeeds, so the call returns 0; the refusal of the text value travels
    // in the results as -2.
    EXPECT_EQ(perform_command("SetStatus", &results, nullptr, nullptr, {{"UINT64Value", Value("five")}}), 0);
    EXPECT_EQ(results->asInt64(), -2);
    uint64_t again = 0;
    ASSERT_EQ(trevadGetStatus(&again), 0);
    // Bit 1 is clear in the rejected 5, which is binary 101, so finding it set proves the word was
    // not replaced.
    EXPECT_TRUE(bit(again, 1)) << "still the daemon's own word, not the value sent";
}

TEST_F(DaemonProcessTest, TheMigrationHostHasClassAAndBRolledOnALockedDevice) {
    seedVolume({1, 2});
    // With the change already in progress, the daemon does not have to start a generation before
    // files can be rolled.
    ASSERT_TRUE(Dormath::control::setGenerationFlags(Dormath::kDMHGenerationChangeInProgress).ok());
    ASSERT_EQ(launcher_.run("trevad", {"mount"}), 0);
    startDaemon();
    const std::string host = testing_support::buildProgram("migration-host");
    entitle(host);
    std::string output;
    // Goes up two levels from the host and into lib: a host at x/bin/migration-host gives
    // x/lib/trevadMigrator.so.
    const std::string module =
        (std::filesystem::path(host).parent_path().parent_path() / "lib" / "trevadMigrator.so").string();
    EXPECT_EQ(launcher_.run("migration-host", {module}, &output), 0) << output;
    EXPECT_NE(output.find("name: trevadMigrator"), std::string::npos) << output;
    EXPECT_NE(output.find("duration: 60.0"), std::string::npos);
    EXPECT_NE(output.find("result: true"), std::string::npos);
    // Two classes of five files give numbers 1 to 10, and each file's key must have reached the
    // bound by the time the host returns.
    for (uint32_t id = 1; id <= 10; ++id)
        EXPECT_EQ(protectedVolumeFile(id)->keyVersion, datavolume::kKeyOSVersionBound) << id;
    EXPECT_TRUE(logged("migrationSemaphore Signal at class B end"));
}

TEST_F(DaemonProcessTest, AMigrationWithoutAWorkFileAsksNoDaemon) {
    // No mount run came before, so there is no work file, and no daemon was started; the call must
    // return 0 without one.
    EXPECT_EQ(trevadMigrateFS(), 0);
    EXPECT_TRUE(env_.log().contains("Trevad not running as workfile does not exist, exiting"));
}

TEST_F(DaemonProcessTest, CallbacksComeBeforeTheCompletingReply) {
    // The test plays the server here under the daemon's service name, so it can choose the exact
    // order of replies.
    auto listener = platform::xpc::Listener::create(kControlService, platform::Queue::serial("test.server"));
    ASSERT_TRUE(listener.ok());
    std::vector<platform::xpc::ConnectionRef> kept;
    // Connections arrive on the server's queue, so the list is guarded against use from two
    // threads.
    std::mutex keptMutex;
    (*listener)->setEventHandler([&](const platform::xpc::ListenerEvent &event) {
        if (!event.connection)
            return;
        auto peer = event.connection;
        {
            std::lock_guard lock(keptMutex);
            // The handler below holds its connection weakly, so this list is what keeps the
            // connection alive.
            kept.push_back(peer);
        }
        // A strong reference inside the connection's own handler would form a cycle and the
        // connection could not be freed.
        std::weak_ptr<platform::xpc::Connection> weak = peer;
        peer->setEventHandler([weak](const platform::xpc::Event &e) {
            auto p = weak.lock();
            if (!p || !e.message())
                return;
            (void)p->send(platform::xpc::Message(controlReply("Callback")));
            (void)p->send(platform::xpc::Message(controlReply("Callback")));
            (void)p->reply(*e.message(), platform::xpc::Message(controlReply("Complete", 7)));
        });
        peer->resume();
    });
    (*listener)->resume();
    int callbacks = 0;
    std::optional<Value> results;
    EXPECT_EQ(perform_command(
                  "GetStatus", &results, [&](int32_t *, void *context) { ++*static_cast<int *>(context); },
                  &callbacks),
              0);
    // Both callbacks were sent before the completing reply, so both must have been counted when
    // perform_command returns.
    EXPECT_EQ(callbacks, 2);
    // The 7 comes from the Complete reply; the callback messages carry no such value and must not
    // end the call.
    EXPECT_EQ(results->asInt64(), 7);
    (*listener)->cancel();
}

} // namespace
