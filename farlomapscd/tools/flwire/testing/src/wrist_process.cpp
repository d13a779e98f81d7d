/*
 * Starts a program in the wrist's root with a pipe as its input and a file as its output, and
 * edits the entitlement table of a root. A test entitles the program first, then constructs the
 * peer, which spawns it, writes lines, and closes the input so that it can end. Output is read
 * back from the file while the process runs. The process id and the pipe's descriptor also record
 * what is still open, which the destructor then cleans up.
 */
#include <flwire/wrist_process.h>

#include <Tellis/constants.h>

#include <foundation/clock.h>
#include <foundation/plist.h>
#include <testing/eventually.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace flwire_testing {

using Device = testing_support::PairedDevices::Device;
using platform::Value;

// Moves on by one character after a match, so overlapping ones count: "aa" is found twice in
// "aaa".
size_t countOf(const std::string &text, const std::string &fragment) {
    size_t count = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++count;
    return count;
}

// Reads, changes and rewrites the whole table; one that cannot be parsed counts as empty. Other
// programs keep their entries, but this program's entry is replaced, not merged, so a second call
// drops what the first gave.
bool entitle(testing_support::PairedDevices &devices, Device device, const std::string &program,
             const Value &entitlements) {
    const std::string table = devices.root(device).hostPath("/etc/xpc/entitlements.plist");
    std::ifstream in(table, std::ios::binary);
    platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    Value entries = platform::plist::readValue(bytes).valueOr(Value::dictionary());
    entries.set(testing_support::PairedDevices::program(program), entitlements);
    auto written = platform::plist::write(entries, platform::plist::Format::XML);
    if (!written.ok())
        return false;
    std::ofstream out(table, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(written->data()), static_cast<std::streamsize>(written->size()));
    return static_cast<bool>(out);
}

bool entitleForMapsProxy(testing_support::PairedDevices &devices, Device device, const std::string &program,
                         const std::vector<std::string> &more) {
    Value services = Value::array({"com.corvane.private.tinsmel.maps.proxy"});
    // The services form one list under one entitlement key, so extra ones must come in this call.
    for (const auto &service : more)
        services.asArray()->push_back(Value(service));
    return entitle(devices, device, program,
                   Value::dictionary({{tellis::kTellisMessagingEntitlement, services}}));
}

WristPeer::WristPeer(testing_support::PairedDevices &devices, const std::string &name,
                     std::vector<std::string> arguments)
    : output_(devices.root(Device::Wrist).hostPath("/tmp/" + name + "-wrist.out")) {
    std::vector<std::string> env;
    // Drops an inherited DEVICE_ROOT, so the child sees only the wrist's root added below.
    for (char **entry = environ; *entry; ++entry)
        if (std::string_view(*entry).rfind("DEVICE_ROOT=", 0) != 0)
            env.emplace_back(*entry);
    env.push_back("DEVICE_ROOT=" + devices.root(Device::Wrist).path());
    // These pointers lead into the strings of env, which must not change until the spawn is done.
    std::vector<char *> envp;
    for (auto &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = testing_support::PairedDevices::program(name);
    std::vector<char *> argv{program.data()};
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::filesystem::create_directories(std::filesystem::path(output_).parent_path());
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child, which gets just the copy on
    // 0. If it inherited the write end, it would not see its input end.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // Truncating removes the output of an earlier peer of the same name, so its lines are not
    // counted again.
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, output_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    // Closing this end is what the child sees as the end of its input.
    requests_ = fds[1];
}

// Kills only a process not yet collected: exitStatus clears the id, which the system could since
// have given to another process.
WristPeer::~WristPeer() {
    finish();
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void WristPeer::send(const std::string &line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(requests_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// The exchange leaves -1 behind, so a second call, such as the destructor's, does nothing.
void WristPeer::finish() {
    if (requests_ >= 0)
        ::close(std::exchange(requests_, -1));
}

std::string WristPeer::output() const {
    std::ifstream in(output_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WristPeer::waitFor(const std::string &fragment, size_t count, double step) {
    // Counts occurrences, so a line holding the fragment twice counts as two.
    return wait([&] { return countOf(output(), fragment) >= count; }, step);
}

// Gives -1 for a process that is still running or was ended by a signal. The status can be
// collected once: afterwards the id is 0 and a further call waits in vain.
int WristPeer::exitStatus(double step) {
    int status = -1;
    wait(
        [&] {
            int raw = 0;
            if (pid_ <= 0 || ::waitpid(pid_, &raw, WNOHANG) != pid_)
                return false;
            pid_ = 0;
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            return true;
        },
        step);
    return status;
}

// With a step, polls up to 2000 times between clock moves, yielding so the other processes get to
// run. A step of 0.5 passes a 120 s timeout after 240 rounds and gives up after 4000, or 2000 s of
// clock time.
bool WristPeer::wait(const std::function<bool()> &done, double step) {
    if (step == 0)
        return testing_support::eventually(done);
    for (int round = 0; round < 4000; ++round) {
        for (int i = 0; i < 2000; ++i) {
            if (done())
                return true;
            std::this_thread::yield();
        }
        platform::Clock::advance(platform::seconds(step));
    }
    // One last look, since the clock has moved since the previous check.
    return done();
}

} // namespace flwire_testing
