// stallmond as a program: started at load by the root's xpclaunch beside gantreyd, on the test's
// virtual clock, with stalldemo (holding gantreyd's control entitlement) as the application.
#pragma once

#include <stallmond/daemon.h>
#include <stallmond/table.h>

#include <gantreyd/protocol.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>
#include <testing/launcher.h>

#include <foundation/plist.h>
#include <foundation/preferences.h>

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// POSIX leaves this declaration to the program. startDemo() hands it on, so that the application
// runs in the test's own environment.
extern char **environ;

namespace stallmond_tests {

// The daemon runs in another process here, so tests cannot look into its objects. They follow it
// through what it leaves in the device root: the state file for table entries, the system log and
// the report folders.
class StallmondProcessTest : public ::testing::Test {
protected:
    // Preferences and entitlements are written before the launcher starts, because stallmond runs
    // at load and would otherwise come up without them.
    void SetUp() override {
        namespace prefs = platform::preferences;
        for (const auto &[key, value] : std::initializer_list<std::pair<const char *, platform::Value>>{
                 {"StallmonEnabled", platform::Value(true)},
                 {"StallmonTakeFrostframes", platform::Value(true)},
                 {"StallmonLogLevel", platform::Value(int64_t{1})}})
            ASSERT_TRUE(prefs::setValue(key, value, stallmond::kPreferencesDomain,
                                        prefs::User::named("mobile"), prefs::Host::any())
                            .ok());
        // Maps each program's path to its entitlements. Both applications a test may start get the
        // control entitlement.
        auto table = platform::plist::writeXML(platform::Value::dictionary(
            {{testing_support::Launcher::program("stalldemo"),
              platform::Value::dictionary({{gantreyd::kControlEntitlement, true}})},
             {testing_support::Launcher::program("stall-hostile-client"),
              platform::Value::dictionary({{gantreyd::kControlEntitlement, true}})}}));
        ASSERT_TRUE(table.ok());
        env_.root().writeFile("/etc/xpc/entitlements.plist", *table);
        launcher_.addService(
            "gantreyd.plist",
            platform::Value::dictionary({{"name", "gantreyd"},
                                         {"program", testing_support::Launcher::program("gantreyd")},
                                         {"services", platform::Value::array({gantreyd::kServiceName})},
                                         {"socketMode", "0666"}}));
        launcher_.addService(
            "stallmond.plist",
            platform::Value::dictionary({{"name", "stallmond"},
                                         {"program", testing_support::Launcher::program("stallmond")},
                                         {"services", platform::Value::array({stallmond::kServiceName})},
                                         {"socketMode", "0666"},
                                         {"runAtLoad", true},
                                         {"keepAlive", true}}));
        std::string why;
        ASSERT_TRUE(launcher_.start(&why)) << why;
        // A started launcher does not mean a ready daemon. Waiting for this log line keeps a test
        // from starting an application before the daemon follows application states.
        ASSERT_TRUE(testing_support::eventually([&] {
            return systemLog().find("Watching application states") != std::string::npos;
        })) << systemLog()
            << launcher_.log();
    }
    void TearDown() override {
        // The check matters because kill() with pid 0 signals the whole process group, the test
        // included. Waiting after the kill reaps the child.
        if (demo_ > 0) {
            ::kill(demo_, SIGKILL);
            ::waitpid(demo_, nullptr, 0);
        }
    }

    std::string readHost(const std::string &host) const {
        std::ifstream in(host, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string systemLog() {
        // Flushed first, so that callers polling for a line do not miss one that was logged but
        // not yet written.
        platform::log::flushSystemLog();
        return readHost(env_.root().hostPath("/var/log/system.log"));
    }
    std::vector<std::string> files(const std::string &deviceFolder) {
        std::vector<std::string> out;
        // A folder that does not exist gives an empty list, just like an empty one, so callers can
        // poll before the daemon has created it.
        if (DIR *dir = ::opendir(env_.root().hostPath(deviceFolder).c_str())) {
            while (dirent *e = ::readdir(dir))
                if (e->d_name[0] != '.')
                    out.emplace_back(e->d_name);
            ::closedir(dir);
        }
        // readdir() promises no order; sorting makes the result repeatable.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The state of the table's entry named `name` in the state file, or -1.
    int stateOf(const std::string &name) {
        std::string bytes = readHost(env_.root().hostPath(stallmond::kStatePath));
        // A missing or short file counts as "no such entry". With the full size assured, the reads
        // below stay inside the buffer.
        if (bytes.size() < stallmond::kStateFileSize)
            return -1;
        for (size_t i = 0; i < stallmond::kCapacity; ++i) {
            const char *entry = bytes.data() + stallmond::kTableOffset + i * stallmond::kEntrySize;
            int32_t pid;
            uint32_t state;
            // Copied byte by byte into place, since the entry's address in the string need not be
            // aligned for a 32-bit read.
            std::memcpy(&pid, entry + 88, 4);
            std::memcpy(&state, entry + 24, 4);
            // A free entry has pid -1 and is passed over whatever its name bytes say. The name
            // takes the last 32 of the entry's 124 bytes (92 + 32), and strnlen() keeps a name
            // that fills them all from being read past its end.
            if (pid != -1 && std::string(entry + 92, strnlen(entry + 92, 32)) == name)
                return static_cast<int>(state);
        }
        return -1;
    }
    void startDemo(const std::vector<std::string> &arguments, const std::string &program = "stalldemo") {
        std::vector<std::string> argv{testing_support::Launcher::program(program)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char *> args;
        // The pointers are taken only after argv is complete, because growing it could move the
        // strings and leave them dangling.
        for (auto &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        demoOutput_ = env_.root().hostPath("/var/tmp/stalldemo.out");
        std::filesystem::create_directories(std::filesystem::path(demoOutput_).parent_path());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the program's standard output to a file, emptied at each start, so it can be shown
        // when the wait below fails.
        posix_spawn_file_actions_addopen(&actions, 1, demoOutput_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        ASSERT_EQ(::posix_spawn(&demo_, args[0], &actions, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Other programs are not waited for; a test that starts one has to wait for whatever it
        // expects.
        if (program != "stalldemo")
            return;
        // Returning only once the state file shows the demo's entry in state 2 means the daemon
        // has already taken it in when the test goes on.
        ASSERT_TRUE(testing_support::eventually([&] { return stateOf("stalldemo") == 2; }))
            << readHost(demoOutput_) << systemLog();
    }
    // Moves the clock on in steps until `done` holds (at most `limit` of virtual time).
    bool advanceUntil(const std::function<bool()> &done, platform::Duration step, platform::Duration limit) {
        // The condition is tested before each step, so one that already holds costs no virtual
        // time. The step must be greater than zero, or the loop would not reach its limit.
        for (platform::Duration passed{}; passed <= limit; passed += step) {
            if (done())
                return true;
            platform::Clock::advance(step);
            // The daemon's threads take their turn at each step before the next.
            for (int spin = 0; spin < 20000; ++spin)
                std::this_thread::yield();
        }
        // Looks once more, since the last step may have brought the condition about.
        return done();
    }
    bool hasFile(const std::string &folder, const std::string &suffix) {
        for (const auto &name : files(folder))
            if (name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                return true;
        return false;
    }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual, platform::Date{800000000}};
    // Declared after env_ because it is built from that root, and so also destroyed before it.
    testing_support::Launcher launcher_{env_.root()};
    // 0 means that no application was started, and TearDown() then has nothing to end.
    pid_t demo_ = 0;
    std::string demoOutput_;
};

} // namespace stallmond_tests
