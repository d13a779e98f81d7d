// A fresh device root per test, and the programs of this folder, for tests that cross processes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace xpctest {

class DeviceRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/xpc-root-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::setenv("DEVICE_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        for (pid_t pid : children_) {
            if (pid <= 0)
                continue; // never 0 or -1: those would signal a whole process group
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::unsetenv("DEVICE_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // Programs of the build this test belongs to: "<build>/bin", next to "<build>/tests".
    static std::string program(const std::string &name) {
        if (const char *bin = std::getenv("PROJECT_BINARY_DIR"); bin && *bin)
            return std::string(bin) + "/bin/" + name;
        auto self = std::filesystem::read_symlink("/proc/self/exe");
        return (self.parent_path().parent_path() / "bin" / name).string();
    }
    pid_t spawn(const std::vector<std::string> &args) {
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0) << argv[0];
        if (pid > 0)
            children_.push_back(pid);
        return pid;
    }
    int reap(pid_t pid) {
        int status = 0;
        if (pid <= 0)
            return -1;
        ::waitpid(pid, &status, 0);
        std::erase(children_, pid);
        return status;
    }

    std::filesystem::path root_;
    std::vector<pid_t> children_;
};

} // namespace xpctest
