// The run-time daemon in this process: a power notification that repeats the last value starts no
// pass, completion inside a pass ends the daemon once while other passes wait, and a migration that
// waits out its 60 seconds is answered "Failed".
#include "fixture.h"

#include <TrevadShared/control.h>
#include <TrevadShared/daemon.h>
#include <TrevadShared/paths.h>

#include <Tessivo/facts.h>

#include <foundation/clock.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <xpc/peer.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

using namespace trevad;

// Puts a status into the store first, then builds the object under test and judges it by what it
// leaves behind: log lines, the stored status and the exit statuses handed to a callback. Two
// tests run a whole daemon and must let the queues go idle before they look. The third calls the
// control server directly, from a second thread, because the call blocks until the modelled clock
// has been moved past its wait.
class DaemonTest : public TrevadFixture {
protected:
    // Counts by log text, so two counts compare only while the same log file is current: a
    // rotation in between would start the text anew. Stepping one character past a match keeps
    // find from returning it again.
    size_t passes() {
        const std::string text = logText();
        size_t n = 0;
        for (size_t at = 0; (at = text.find("Starting a new pass of trevad_roll()", at)) != std::string::npos;
             ++at)
            ++n;
        return n;
    }
    // The store is local and gone before the daemon is built, so the word reaches the daemon
    // through what was stored.
    void writeStatus(uint64_t word) {
        StatusStore store;
        store.load();
        store.update([&](TrevadStatus &s) { s.word = word; });
    }
    std::vector<int> exits_;
};

TEST_F(DaemonTest, ARepeatedPowerValueStartsNoPass) {
    writeStatus(kInitialStatusWord);
    TrevadDaemon daemon([this](int status) { exits_.push_back(status); });
    ASSERT_TRUE(daemon.runTimeStart());
    testing_support::DeviceEnvironment::runUntilIdle();
    // The start may run passes of its own, so the later checks are relative to this count.
    const size_t before = passes();
    ASSERT_TRUE(
        Tessivo::facts::set(Tessivo::facts::File::PowerSource, "ExternalConnected", platform::Value(false))
            .ok());
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_EQ(passes(), before);
    // false to true is a real change and must add exactly one pass.
    ASSERT_TRUE(
        Tessivo::facts::set(Tessivo::facts::File::PowerSource, "ExternalConnected", platform::Value(true))
            .ok());
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_EQ(passes(), before + 1);
    EXPECT_TRUE(logged("NOTIFY: PowerSource state: TRUE"));
    EXPECT_TRUE(exits_.empty());
}

TEST_F(DaemonTest, CompletionInsideAPassEndsTheDaemonOnce) {
    writeStatus(kCompletionMask | 2);
    ASSERT_TRUE(createPrivateFile(kWorkFileName).ok());
    ASSERT_TRUE(createPrivateFile(kRollingMarkerName).ok());
    TrevadDaemon daemon([this](int status) { exits_.push_back(status); });
    ASSERT_TRUE(daemon.runTimeStart());
    // Two more passes are asked for before the queues run. The single 0 in exits_ shows that none
    // of them reports an end again.
    daemon.startPass();
    daemon.startPass();
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_EQ(exits_, std::vector<int>{0});
    EXPECT_FALSE(privateFileExists(kWorkFileName));
    EXPECT_FALSE(privateFileExists(kRollingMarkerName));
    // A fresh store is loaded, so the check is on what the daemon stored and not on its memory.
    StatusStore after;
    after.load();
    EXPECT_TRUE(bit(after.word(), 0));
    EXPECT_TRUE(logged("Trevad Chores Done, Marking completion"));
}

TEST_F(DaemonTest, AMigrationThatWaitsOutItsMinuteFails) {
    StatusStore store;
    store.load();
    // Four files, one rolled, three left (4 - 1), one chunk. The type is unfinished and nothing
    // here rolls it, so the wait can end only by its timeout.
    store.update([](TrevadStatus &s) { s.records[kTypeB] = {4, 0, 1, 3, 0, 1, 0}; });
    TrevadContext context(store);
    ControlServer server(context, nullptr, nullptr);
    auto peer = platform::xpc::PeerIdentity::ofProcess(::getpid());
    ASSERT_TRUE(peer.ok());
    // Unentitled: refused at once, no wait.
    EXPECT_EQ(
        *server.handle(platform::Value::dictionary({{"Command", "MigrateAB"}}), *peer)["IPCStatus"].asText(),
        "PermFail");

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The table is keyed by this executable's path. The same peer is used before and after it is
    // written, so the changed answer comes from the table alone.
    const platform::Value table =
        platform::Value::dictionary({{self, platform::Value::dictionary({{kRollEntitlement, true}})}});
    ASSERT_TRUE(platform::files::createFolder("/etc/xpc").ok());
    ASSERT_TRUE(platform::files::writeAtomically("/etc/xpc/entitlements.plist",
                                                 *platform::plist::write(table, platform::plist::Format::XML))
                    .ok());
    std::atomic<bool> done{false};
    // Not atomic: the thread writes it and the test reads it only after the join.
    platform::Value reply;
    std::thread migration([&] {
        reply = server.handle(platform::Value::dictionary({{"Command", "MigrateAB"}}), *peer);
        done = true;
    });
    // The thread may not have reached its wait yet, when there is no deadline to advance to; the
    // loop then yields and tries again.
    while (!done)
        if (!platform::Clock::advanceToNextDeadline())
            std::this_thread::yield();
    migration.join();
    EXPECT_EQ(*reply["IPCStatus"].asText(), "Failed");
    EXPECT_FALSE(isMigratorRun.load());
    EXPECT_TRUE(logged("migrationSemaphore wait complete"));
}

} // namespace
