// The programs as the platform runs them: `xpclaunch` on the test's device root with this build's
// launcher configurations, and tools run as children whose output the test reads as it comes. Both
// follow the test's virtual clock through the root's shared clock page.
#pragma once

#include <testing/temp_device_root.h>

#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace storage_test {

class Launcher {
public:
    explicit Launcher(testing_support::TempDeviceRoot &root) : root_(root) {}
    ~Launcher();
    Launcher(const Launcher &) = delete;
    Launcher &operator=(const Launcher &) = delete;

    // Puts this build's configuration "<name>.plist" into the root's "/etc/xpc/services/".
    void install(const std::string &name);
    // Starts the launcher (with `environment` added, "NAME=value") and waits until it listens;
    // false with its log in `why` when it ended first.
    bool start(const std::vector<std::string> &environment = {}, std::string *why = nullptr);
    std::string log() const;
    // The programs it runs now.
    std::vector<pid_t> programs() const;

private:
    testing_support::TempDeviceRoot &root_;
    pid_t pid_ = 0;
};

// A child process (through the shell) whose standard output and error are gathered by a thread.
class Child {
public:
    explicit Child(const std::string &command);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    std::string output() const;
    bool said(const std::string &fragment) const { return output().find(fragment) != std::string::npos; }
    // Waits for the child to end; its exit status.
    int finish();

private:
    FILE *pipe_ = nullptr;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::string output_;
    int status_ = -1;
};

// A program of this build ("<build>/bin/<name>").
std::string program(const std::string &name);

// Spins (yielding, without moving time) until `done` holds or `tries` run out.
template <typename Pred> bool eventually(Pred done, long tries = 20000000) {
    for (long i = 0; i < tries; ++i) {
        if (done())
            return true;
        std::this_thread::yield();
    }
    return done();
}

} // namespace storage_test
