// The Linux task inspector against a sleeping child of the same user: its facts from /proc,
// attach stopping it until detach, whole-page reads of its memory; the signal and processor
// tables; the scripted inspector's failures.
#include <kernel/task_inspector.h>
#include <kernel/task_testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// posix_spawn hands this process's environment to the child, so the later check for a non-empty
// child environment needs at least one variable to be set here.
extern char **environ;

namespace {

// Gives the text after the key, colon and tab: "State:\tS (sleeping)" with key "State" drops 5 + 2
// characters and leaves "S (sleeping)". An unreadable file or an absent key gives an empty string.
std::string statusField(pid_t pid, const std::string &key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":\t", 0) == 0)
            return line.substr(key.size() + 2);
    return {};
}

class TaskInspectorTest : public ::testing::Test {
protected:
    void TearDown() override {
        // A test that never spawned leaves child_ at 0, and kill with pid 0 would signal this
        // process's whole group. The wait after the kill reaps the child, so no zombie is left.
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    // A sleeping program of the same user, spawned (a sanitized test process may not fork).
    void startChild() {
        // posix_spawn takes pointers to non-const characters, so the arguments are writable
        // arrays, not string literals.
        char program[] = "/bin/sleep", seconds[] = "1000";
        char *argv[] = {program, seconds, nullptr};
        ASSERT_EQ(::posix_spawn(&child_, program, nullptr, nullptr, argv, environ), 0);
        // Right after the spawn the child may still be loading its program. Waiting for state "S"
        // lets the executable, name and mappings settle before a test looks at them; the same loop
        // fills task_.
        while (kernel::taskInspector().taskForPid(child_, &task_) != 0 ||
               statusField(child_, "State").rfind("S", 0) != 0)
            std::this_thread::yield();
    }
    // The lowest mapping of the child: its executable's ELF header.
    uint64_t firstMapping() const {
        // The first line starts with "start-end" in hexadecimal, and the extraction stops at the
        // first blank. A range of "5500a000-5500c000" thus yields 0x5500a000.
        std::ifstream maps("/proc/" + std::to_string(child_) + "/maps");
        std::string range;
        maps >> range;
        return std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    }
    testing_support::DeviceEnvironment env_;
    pid_t child_ = 0;
    kernel::task_t task_ = 0;
};

TEST_F(TaskInspectorTest, LinuxAnswersTheChildsFactsAndMemory) {
    startChild();
    auto &inspector = kernel::taskInspector();
    // On Linux the task handle is expected to be the pid itself.
    EXPECT_EQ(task_, child_);
    pid_t pid = 0;
    ASSERT_EQ(inspector.pidForTask(task_, &pid), 0);
    EXPECT_EQ(pid, child_);
    kernel::ProcessRecord record;
    ASSERT_EQ(inspector.processRecord(child_, &record), 0);
    EXPECT_EQ(record.ppid, ::getpid());
    EXPECT_EQ(record.uid, ::getuid());
    EXPECT_TRUE(record.flags & kernel::kProcessFlag64Bit);
    // The bound is about fifty years in seconds, so a start time counted from boot would fail
    // here.
    EXPECT_GT(record.startSeconds, 1600000000);
    kernel::ProcessInformation info;
    ASSERT_EQ(inspector.processInformation(child_, &info), 0);
    // /bin/sleep may be reached through a symbolic link, while the inspector is expected to report
    // the resolved path.
    EXPECT_EQ(info.executablePath, std::filesystem::canonical("/bin/sleep").string());
    EXPECT_EQ(info.tableName, "sleep");
    // The table test below expects 0x1000007 for machine 62, so this holds only where /bin/sleep
    // is built for that machine.
    EXPECT_EQ(info.cpuType, kernel::cpuTypeOfMachine(62));
    EXPECT_FALSE(info.environment.empty());
    std::vector<uint8_t> pages;
    // The address is deliberately one byte past the page start. Three bytes are asked for, yet the
    // whole 4096-byte page must come back, with the ELF magic at index 0, before the requested
    // address.
    uint64_t address = firstMapping() + 1;
    ASSERT_EQ(inspector.readPages(task_, address, 3, &pages), 0);
    EXPECT_EQ(pages.size(), 4096u);
    // The literal is split because "E" is a hexadecimal digit and would otherwise be read as part
    // of the \x7f escape.
    EXPECT_EQ(std::memcmp(pages.data(),
                          "\x7f"
                          "ELF",
                          4),
              0);
    // The child maps nothing at 0x10, so the read has to report an error.
    EXPECT_NE(inspector.readPages(task_, 0x10, 8, &pages), 0);
    uint32_t dirty = 0;
    EXPECT_EQ(inspector.dirtyFlags(child_, &dirty), ENOTSUP);
    kernel::LoaderInformation loader;
    EXPECT_EQ(inspector.loaderInformation(task_, &loader), ENOTSUP);
    // 1 << 30 is above the largest pid Linux hands out, so no process can have it.
    EXPECT_EQ(inspector.taskForPid(1 << 30, &task_), ESRCH);
}

TEST_F(TaskInspectorTest, AttachStopsTheProcessUntilDetach) {
    startChild();
    auto &inspector = kernel::taskInspector();
    ASSERT_EQ(inspector.attach(child_), 0);
    // The kernel's own status file confirms the attachment independently of the inspector's return
    // value.
    EXPECT_EQ(statusField(child_, "TracerPid"), std::to_string(::getpid()));
    EXPECT_EQ(inspector.attach(child_), EBUSY);
    std::vector<uint32_t> registers;
    // The child's pid also serves as the thread argument, since on Linux a process's main thread
    // has the process's id.
    ASSERT_EQ(inspector.threadState(task_, child_, kernel::kThreadStateLinux, &registers), 0);
    EXPECT_GT(registers.size(), 17u);
    EXPECT_EQ(inspector.threadState(task_, child_, kernel::kThreadStateARM, &registers), EINVAL);
    ASSERT_EQ(inspector.detach(child_), 0);
    EXPECT_EQ(statusField(child_, "TracerPid"), "0");
    EXPECT_EQ(inspector.detach(child_), ESRCH);
}

TEST(TaskTables, LinuxSignalsAndMachinesMapToThePlatformsNumbers) {
    // SIGSEGV, SIGABRT and SIGKILL keep their numbers; the others show why raw numbers cannot be
    // passed through.
    std::pair<int, int> signals[] = {{SIGBUS, 10},  {SIGUSR1, 30}, {SIGUSR2, 31}, {SIGCHLD, 20},
                                     {SIGCONT, 19}, {SIGSTOP, 17}, {SIGTSTP, 18}, {SIGURG, 16},
                                     {SIGIO, 23},   {SIGSYS, 12},  {SIGSEGV, 11}, {SIGABRT, 6},
                                     {SIGKILL, 9}};
    for (auto [linux, platform] : signals)
        EXPECT_EQ(kernel::platformSignal(linux), platform) << linux;
    // The type for 62 is the 7 of machine 3 plus 0x1000000, and 183 relates to the 12 of machine
    // 40 in the same way. Machine 8 has no type here and gives 0.
    std::pair<uint16_t, int32_t> machines[] = {{3, 7}, {62, 0x1000007}, {40, 12}, {183, 0x100000C}, {8, 0}};
    for (auto [machine, type] : machines)
        EXPECT_EQ(kernel::cpuTypeOfMachine(machine), type) << machine;
}

TEST_F(TaskInspectorTest, TheScriptedInspectorAnswersAndFailsAsTold) {
    auto scripted = std::make_shared<kernel::testkit::ScriptedTask>();
    scripted->pid = 5;
    scripted->task = 9;
    scripted->pokeText(0x5000, "abc");
    // The test keeps its own pointer to the installed object, so the failure it scripts further
    // down takes effect without installing it again.
    kernel::testkit::useTaskInspector(scripted);
    kernel::task_t task = 0;
    ASSERT_EQ(kernel::taskInspector().taskForPid(5, &task), 0);
    EXPECT_EQ(task, 9);
    std::vector<uint8_t> pages;
    ASSERT_EQ(kernel::taskInspector().readPages(9, 0x5001, 2, &pages), 0);
    EXPECT_EQ(pages.size(), 4096u);
    // The page starts at 0x5000 although 0x5001 was asked for, so index 1 holds the second letter
    // of "abc". Nothing was poked at 0x6000, hence EFAULT below.
    EXPECT_EQ(pages[0x1], 'b');
    EXPECT_EQ(kernel::taskInspector().readPages(9, 0x6000, 2, &pages), EFAULT);
    scripted->fail(kernel::testkit::ScriptedTask::Call::Attach, EPERM);
    EXPECT_EQ(kernel::taskInspector().attach(5), EPERM);
}

} // namespace
