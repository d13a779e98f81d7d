// In-process fixture of the daemon: a device root on a virtual clock, a scripted snapshot source
// answering a built snapshot, clients as pids with test names and memory of their own.
#pragma once

#include <stallmond/converter.h>
#include <stallmond/daemon.h>
#include <stallmond/log.h>

#include <kernel/snapshot_builder.h>
#include <kernel/testing.h>

#include <Addrlore/testing.h>

#include <xpc/message.h>
#include <xpc/shared_memory.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>

#include <dispatch/run_loop.h>
#include <foundation/clock.h>
#include <foundation/preferences.h>
#include <foundation/process.h>

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace stallmond_tests {

namespace prefs = platform::preferences;

// One client: a pid with a test name and a page of memory whose words the test writes.
struct FakeClient {
    FakeClient(pid_t p, const std::string &name) : pid(p) {
        platform::process::setNameForPid(pid, name);
        memory = std::make_unique<platform::xpc::SharedMemory>(*platform::xpc::SharedMemory::create(4096));
        mapping = memory->map(4096, true);
    }
    ~FakeClient() { platform::process::setNameForPid(pid, std::nullopt); }
    // The process is gone. Its made-up pid must not fall back to the host's processes, where the
    // number may well be running something else.
    void exitProcess() { platform::process::setNoProcessForPid(pid); }
    void set(uint64_t time, uint64_t activity = platform::kRunLoopBeforeSources, uint64_t third = 0) {
        auto *w = static_cast<uint64_t *>(mapping.address());
        std::atomic_ref<uint64_t>(w[0]).store(time);
        std::atomic_ref<uint64_t>(w[1]).store(activity);
        std::atomic_ref<uint64_t>(w[2]).store(third);
    }
    platform::xpc::Message checkIn() const {
        platform::xpc::Message m;
        m.setInt64("command", 1)
            .setString("name", "client")
            .setUInt64("absTime", platform::Clock::absoluteTime());
        m.setSharedMemory("shmem", *memory);
        return m;
    }
    pid_t pid;
    std::unique_ptr<platform::xpc::SharedMemory> memory;
    platform::xpc::Mapping mapping;
};

inline platform::Value foreground(pid_t pid, int64_t state = 8, int64_t extension = 0) {
    return platform::Value::dictionary({{"GNTApplicationStateKey", state},
                                        {"DRPApplicationStateExtensionKey", extension},
                                        {"GNTApplicationStateProcessIDKey", int64_t{pid}},
                                        {"GNTApplicationStateDisplayIDKey", "com.corvane.test"}});
}

inline std::vector<uint8_t> sampleSnapshot(int32_t pid = 4242) {
    kernel::SnapshotBuilder b;
    kernel::MemoryRecord memory;
    memory.freePages = 100;
    memory.wantedValid = true;
    memory.pagesWanted = 3;
    b.memory(memory);
    kernel::TaskRecord task;
    task.pid = pid;
    task.command = "stalldemo";
    task.pageFaults = 12;
    task.loadInfos = {{0x100000, {0xaa, 0xbb}}};
    b.task(task);
    kernel::ThreadRecord thread;
    thread.threadId = 0x77;
    thread.state = 0x1;
    thread.userFrames = {0x1234, 0x5678};
    b.thread(thread);
    return b.bytes();
}

class DaemonTest : public ::testing::Test {
protected:
    DaemonTest() {
        kernel::testkit::useSource(source_);
        kernel::testkit::scriptMemoryStatus(kernel::testkit::MemoryStatusScript{{{4242, 10, 0x1, 0}}, 5});
        kernel::testkit::setSystemInfo(kernel::SystemInfo{"TestPhone1,1", "Linux Version 6"});
        Addrlore::testkit::setSharedCaches(std::vector<Addrlore::SharedCache>{});
    }
    ~DaemonTest() override { stallmond::setLogLevel(0); }

    void enable(std::initializer_list<std::pair<const char *, platform::Value>> more = {}) {
        setPreference("StallmonEnabled", platform::Value(true));
        setPreference("StallmonTakeFrostframes", platform::Value(true));
        setPreference("StallmonLogLevel", platform::Value(2));
        for (const auto &[k, v] : more)
            setPreference(k, v);
    }
    static void setPreference(const char *key, std::optional<platform::Value> value) {
        ASSERT_TRUE(prefs::setValue(key, std::move(value), stallmond::kPreferencesDomain,
                                    prefs::User::named("mobile"), prefs::Host::any())
                        .ok());
    }
    std::unique_ptr<stallmond::Daemon> start() {
        auto d = std::make_unique<stallmond::Daemon>();
        EXPECT_TRUE(d->setUp());
        return d;
    }
    // A client in the foreground that has checked in, its run loop last turning now.
    void watch(stallmond::Daemon &d, FakeClient &client) {
        client.set(platform::Clock::absoluteTime());
        d.appStateChanged(foreground(client.pid));
        d.handleMessage(client.pid, client.checkIn());
    }
    std::vector<std::string> files(const std::string &deviceFolder) {
        std::vector<std::string> out;
        if (DIR *dir = ::opendir(env_.root().hostPath(deviceFolder).c_str())) {
            while (dirent *e = ::readdir(dir))
                if (e->d_name[0] != '.')
                    out.emplace_back(e->d_name);
            ::closedir(dir);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string read(const std::string &devicePath) {
        std::ifstream in(env_.root().hostPath(devicePath), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Runs a capture started by checkForHangs on the capture thread, moving the clock on at each
    // of its waits; `round` is called before the clock moves for the n-th wait.
    void runCapture(stallmond::Daemon &d, const std::function<void(int)> &round = {}) {
        for (int n = 1; d.settings.taking != 0; ++n) {
            ASSERT_TRUE(testing_support::eventually(
                [&] { return d.settings.taking == 0 || platform::Clock::pendingDeadlines() > 0; }));
            if (d.settings.taking == 0)
                break;
            if (round)
                round(n);
            platform::Clock::advanceToNextDeadline();
        }
    }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual, platform::Date{800000000}};
    std::shared_ptr<kernel::testkit::ScriptedSource> source_ =
        std::make_shared<kernel::testkit::ScriptedSource>(
            std::vector<std::vector<uint8_t>>{sampleSnapshot()});
};

} // namespace stallmond_tests
