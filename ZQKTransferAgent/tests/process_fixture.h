// The agent as the platform runs it: a device root on the shared virtual clock with the agent's
// launcher configuration and entitlements, the stream module installed, the media-transfer stand-in
// serving from the test's process, and the client tool run as a program of its own.
#pragma once

#include <testing/blocvault/standin.h>

#include <ZQKTransferAgent/constants.h>

#include <Varnisk/varnisk.h>

#include <foundation/clock.h>
#include <foundation/plist.h>

#include <testing/device_environment.h>
#include <testing/launcher.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace zqktest {

struct ToolRun {
    // The exit code, or -1 if the program didn't start or was ended by a signal.
    int status = -1;
    std::vector<std::string> lines;
    // The reply's "<key> <value>" lines.
    std::map<std::string, std::string> reply;
    size_t progress = 0;
};

// A client tool run to its end; several can run at once.
class Tool {
public:
    explicit Tool(std::vector<std::string> arguments) {
        static std::atomic<int> next{0};
        // The process id and a counter keep names apart between test processes and between tools
        // of one process, as in zqk-tool-812-0.out and zqk-tool-812-1.out.
        output_ = std::filesystem::temp_directory_path() /
                  ("zqk-tool-" + std::to_string(::getpid()) + "-" + std::to_string(next++) + ".out");
        std::vector<std::string> args{testing_support::buildProgram("zqk-transfer")};
        args.insert(args.end(), arguments.begin(), arguments.end());
        // Holds pointers into the strings of args, so args must be complete first and stay
        // unchanged until the spawn.
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Must follow the open of descriptor 1: the actions run in order, and the other way round
        // errors would go to the test's own output.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // Returns an error number on failure. A pid_ of 0 then marks a tool that didn't start:
        // running() is false and wait() reports -1.
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Tool() {
        if (pid_ > 0)
            wait();
        std::filesystem::remove(output_);
    }
    bool running() {
        int status = 0;
        if (pid_ <= 0 || ended_)
            return false;
        // Returns 0 while the child runs. Once it returns the id, the child is collected and must
        // not be waited for again, which ended_ records for wait() and later calls.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return false;
        }
        return true;
    }
    ToolRun wait() {
        if (!ended_ && pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            ended_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        ToolRun run;
        run.status = status_;
        std::ifstream in(output_);
        for (std::string line; std::getline(in, line);) {
            run.lines.push_back(line);
            if (line.rfind("progress ", 0) == 0) {
                ++run.progress;
                continue;
            }
            // Splits at the first space: "success true" gives reply["success"] = "true". A line
            // without a space becomes a key with an empty value, and a repeated key keeps its last
            // value.
            const size_t space = line.find(' ');
            run.reply[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
        }
        return run;
    }

private:
    std::filesystem::path output_;
    pid_t pid_ = 0;
    bool ended_ = false;
    int status_ = -1;
};

class AgentProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(standin_->installIntoDeviceRoot().ok());
        ASSERT_TRUE(env_.root().installModule("VarniskStreams", kVarniskModulePath));
        const std::string bundle = testing_support::buildProgram("ZQKTransferAgent") + ".bundle/";
        platform::Value config = readPlist(bundle + "com.corvane.zqktransferservices.ZQKTransferAgent.plist");
        config.set("program", testing_support::buildProgram("ZQKTransferAgent"));
        launcher_.addService("com.corvane.zqktransferservices.ZQKTransferAgent.plist", config);
        entitlements_ = platform::Value::dictionary(
            {{testing_support::buildProgram("ZQKTransferAgent"),
              readPlist(bundle + "ZQKTransferAgent.entitlements")},
             {testing_support::buildProgram("zqk-transfer"),
              platform::Value::dictionary({{zqkagent::kClientEntitlement, true}})}});
        writeEntitlements();
        std::string why;
        ASSERT_TRUE(launcher_.start(&why)) << why;
    }
    void TearDown() override {
        if (HasFailure())
            std::fprintf(stderr, "launcher log:\n%s\n", launcher_.log().c_str());
    }
    static platform::Value readPlist(const std::string &hostPath) {
        std::ifstream in(hostPath, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto value = platform::plist::readValue(platform::Data(text.begin(), text.end()));
        EXPECT_TRUE(value.ok()) << hostPath;
        return value.ok() ? *value : platform::Value::dictionary();
    }
    // Rewrites the whole table from entitlements_, so a test that changes that member must call
    // this to bring the device's file up to date.
    void writeEntitlements() {
        auto xml = platform::plist::writeXML(entitlements_);
        env_.root().writeFile("/etc/xpc/entitlements.plist", *xml);
    }
    void writeSized(const std::string &path, size_t size) {
        std::filesystem::create_directories(std::filesystem::path(env_.root().hostPath(path)).parent_path());
        std::ofstream out(env_.root().hostPath(path), std::ios::binary | std::ios::trunc);
        // One 64 KiB piece is written over and over, so big files need little memory: 100000 bytes
        // are 65536 and then 34464.
        std::string piece(1 << 16, '\0');
        for (size_t i = 0; i < piece.size(); ++i)
            piece[i] = static_cast<char>(i * 31 + 7);
        for (size_t left = size; left > 0;) {
            const size_t n = std::min(left, piece.size());
            out.write(piece.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    // Lines "... (pid N) exited with status S" of the launcher for the agent.
    std::string agentEnd() const {
        const std::string log = launcher_.log();
        const std::string marker = "com.corvane.zqktransferservices.ZQKTransferAgent (pid ";
        // Takes the last mention, so after a restart the newest process counts. From "(pid 41)
        // exited with status 0" the method returns "exited with status 0", and an empty string
        // while that line has no ") ".
        const size_t at = log.rfind(marker);
        if (at == std::string::npos)
            return {};
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t exited = line.find(") ");
        return exited == std::string::npos ? std::string() : line.substr(exited + 2);
    }
    // Waits (without moving time) for the launcher to report the agent's end.
    std::string waitForAgentEnd() const {
        std::string end;
        for (int i = 0; i < 2000000 && (end = agentEnd()).empty(); ++i)
            std::this_thread::yield();
        return end;
    }
    // Moves the clock on only while the stand-in holds token requests, until the tools end.
    void runTools(std::vector<Tool *> tools) {
        for (;;) {
            bool any = false;
            // running() stands before any, as the other order would skip the remaining tools once
            // one was found running.
            for (Tool *t : tools)
                any = t->running() || any;
            if (!any)
                return;
            standin_->advanceToNextTokenRelease();
            std::this_thread::yield();
        }
    }
    static bool hasTemporaryFolders(const std::string &hostTmp) {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(hostTmp, ec))
            if (entry.path().filename().string().rfind("ZQK-", 0) == 0)
                return true;
        return false;
    }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
    std::unique_ptr<testing_blocvault::BlocvaultStandin> standin_ =
        testing_blocvault::BlocvaultStandin::start();
    testing_support::Launcher launcher_{env_.root()};
    platform::Value entitlements_;
};

} // namespace zqktest
