// gantreyd as a program: started by xpclaunch in the test's device root on the test's virtual
// clock, with devicectl (holding the control entitlement) and the stand-in application as the
// other processes.
#pragma once

#include <gantreyd/protocol.h>
#include <gantreyd/testing.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>
#include <testing/launcher.h>

#include <gtest/gtest.h>

#include <appregistry/record.h>

#include <foundation/plist.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// POSIX leaves this declaration to the program. Handing it to posix_spawn gives the children the
// environment this process has at that moment.
extern char **environ;

namespace gantreyd_tests {

inline constexpr const char *kStandIn = "com.corvane.Standin";
// This joins the application record to the launcher's job: both must carry the same service name
// for a launch of the application to reach the program.
inline constexpr const char *kStandInService = "com.corvane.Standin.launch";

// Tests drive the daemon through real processes. SetUp prepares the files and jobs and starts the
// launcher, devicectl() runs one command to its end, and startDevicectl() leaves one running for
// TearDown to stop. Output travels through files in the device root, which readFile() reads back
// by device path.
class GantreydProcessTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs devicectl to its end; its exit status, and its output in `output` (optional).
    int devicectl(const std::vector<std::string> &arguments, std::string *output = nullptr);
    // Starts devicectl in the background, its output going to the device file; waits for `ready`.
    pid_t startDevicectl(const std::vector<std::string> &arguments, const std::string &outputFile,
                         const std::string &ready);
    // The pid of the launcher's program of that name, or 0.
    pid_t launched(const std::string &name) const;
    // Whether `predicate` comes to hold (it is asked again and again, without moving the clock).
    static bool eventually(const std::function<bool()> &predicate);
    // A file that does not exist reads as an empty string, so polling for text may begin before
    // the file is there.
    std::string readFile(const std::string &devicePath);

    testing_support::DeviceEnvironment env_;
    // Built from env_'s root, so env_ must stay declared before it. Destruction runs the other way
    // round, and the launcher goes while the root still exists.
    testing_support::Launcher launcher_{env_.root()};
    // Holds only what startDevicectl() started; the launcher's own programs are not in it.
    std::vector<pid_t> children_;
};

namespace detail {

// Test programs sit beside the test: "<build>/tests".
inline std::string testProgram(const std::string &name) {
    // The link names the running test binary, so the result does not depend on the working
    // directory.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// Starts a program with its standard output in a file and returns its pid, or 0 if it could not be
// started. Standard error is not redirected and stays with the test's own.
inline pid_t spawn(const std::vector<std::string> &arguments, const std::string &outputPath) {
    // posix_spawn wants writable char pointers, hence the copy. The pointers gathered below point
    // into these strings, so argv must not change until the spawn is done.
    std::vector<std::string> argv = arguments;
    std::vector<char *> args;
    for (auto &a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    // O_CREAT makes the file but not its directories.
    std::filesystem::create_directories(std::filesystem::path(outputPath).parent_path());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncating means each run's file holds that run's output alone.
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number and 0 for success. No child can have pid 0, so 0 is free
    // to mean failure here.
    return spawned == 0 ? pid : 0;
}

} // namespace detail

inline void GantreydProcessTest::SetUp() {
    const std::string devicectlProgram = testing_support::Launcher::program("devicectl");
    // Entitlements are looked up by program path, so this grants control to devicectl alone; the
    // test's own process has no entry.
    auto table = platform::plist::writeXML(platform::Value::dictionary(
        {{devicectlProgram, platform::Value::dictionary({{gantreyd::kControlEntitlement, true}})}}));
    ASSERT_TRUE(table.ok());
    env_.root().writeFile("/etc/xpc/entitlements.plist", *table);

    launcher_.addService(
        "gantreyd.plist",
        platform::Value::dictionary({{"name", "gantreyd"},
                                     {"program", testing_support::Launcher::program("gantreyd")},
                                     {"services", platform::Value::array({gantreyd::kServiceName})},
                                     {"socketMode", "0666"}}));
    launcher_.addService("standin.plist", platform::Value::dictionary(
                                              {{"name", "gantreyd-standin-app"},
                                               {"program", detail::testProgram("gantreyd-standin-app")},
                                               {"arguments", platform::Value::array({kStandIn})},
                                               {"services", platform::Value::array({kStandInService})}}));
    appregistry::ApplicationRecord standIn;
    standIn.identifier = kStandIn;
    standIn.executable = "gantreyd-standin-app";
    standIn.launchService = kStandInService;
    standIn.urlSchemes = {"standin"};
    gantreyd::testkit::installRecords({standIn});
    std::string why;
    // Started last, once the entitlement table, both jobs and the record are in place. A fatal
    // failure here keeps the test body from running.
    ASSERT_TRUE(launcher_.start(&why)) << why;
}

inline void GantreydProcessTest::TearDown() {
    // A failed spawn is kept in the list as 0, and kill(0, ...) would signal this test's whole
    // process group, hence the check. Waiting after the signal reaps the child, so none outlives
    // its test.
    for (pid_t pid : children_)
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    children_.clear();
}

inline int GantreydProcessTest::devicectl(const std::vector<std::string> &arguments, std::string *output) {
    std::vector<std::string> argv{testing_support::Launcher::program("devicectl")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Every call uses this one file, so a command's output must be taken through `output` before
    // the next call overwrites it.
    const std::string path = env_.root().hostPath("/var/tmp/devicectl.out");
    pid_t pid = detail::spawn(argv, path);
    EXPECT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Read only after the child has ended, when its output is complete.
    if (output)
        *output = readFile("/var/tmp/devicectl.out");
    // A program ended by a signal has no exit status; -1 cannot be mistaken for one, since those
    // run from 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline pid_t GantreydProcessTest::startDevicectl(const std::vector<std::string> &arguments,
                                                 const std::string &outputFile, const std::string &ready) {
    std::vector<std::string> argv{testing_support::Launcher::program("devicectl")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_t pid = detail::spawn(argv, env_.root().hostPath(outputFile));
    EXPECT_GT(pid, 0);
    // Recorded before the wait, so TearDown stops the child even if the text never appears.
    children_.push_back(pid);
    EXPECT_TRUE(eventually([&] { return readFile(outputFile).find(ready) != std::string::npos; }))
        << readFile(outputFile);
    return pid;
}

inline pid_t GantreydProcessTest::launched(const std::string &name) const { return launcher_.child(name); }

inline bool GantreydProcessTest::eventually(const std::function<bool()> &predicate) {
    return testing_support::eventually(predicate);
}

inline std::string GantreydProcessTest::readFile(const std::string &devicePath) {
    std::ifstream in(env_.root().hostPath(devicePath));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace gantreyd_tests
