// Helpers of the registry's tests: running farloctl, device facts of a root, waiting without sleeping.
#pragma once

#include <foundation/plist.h>
#include <foundation/value.h>

#include <Tessivo/device_property.h>

#include <testing/paired_devices.h>
#include <testing/temp_device_root.h>

#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace registry_test {

// Runs farloctl with `args` in the current device root; answers its exit status.
inline int farloctl(const std::vector<std::string> &args) {
    std::string program = testing_support::PairedDevices::program("farloctl");
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the device facts of a root.
inline void writeFacts(const testing_support::TempDeviceRoot &root, const platform::Value &facts) {
    auto bytes = platform::plist::write(facts, platform::plist::Format::XML);
    root.writeFile(Tessivo::kDevicePropertiesPath,
                   bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string());
}

// Yields until `done` holds or a generous number of turns passed; answers `done()`.
inline bool eventually(const std::function<bool()> &done) {
    for (int i = 0; i < 2000000; ++i) {
        if (done())
            return true;
        std::this_thread::yield();
    }
    return done();
}

} // namespace registry_test
