// `flwire peer --wrist` as a process in the wrist's root of two paired roots, its requests written
// as the test goes and its answers read from its output; and the messaging entitlement a program
// of this build needs in a root to open the maps service.
#pragma once

#include <testing/paired_devices.h>

#include <foundation/value.h>

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace flwire_testing {

size_t countOf(const std::string &text, const std::string &fragment);

// Gives `program` (a program of this build) `entitlements` in the device's entitlement table;
// false when the table could not be written.
bool entitle(testing_support::PairedDevices &devices, testing_support::PairedDevices::Device device,
             const std::string &program, const platform::Value &entitlements);
// The messaging entitlement for the maps proxy service, and for `more` services besides.
bool entitleForMapsProxy(testing_support::PairedDevices &devices,
                         testing_support::PairedDevices::Device device, const std::string &program,
                         const std::vector<std::string> &more = {});

// A program of this build in the wrist's root, its input written as the test goes: by default
// `flwire peer --wrist`.
class WristPeer {
public:
    explicit WristPeer(testing_support::PairedDevices &devices, const std::string &program = "flwire",
                       std::vector<std::string> arguments = {"peer", "--wrist"});
    ~WristPeer();
    WristPeer(const WristPeer &) = delete;
    WristPeer &operator=(const WristPeer &) = delete;

    void send(const std::string &line);
    // Ends its input: it exits once every request has its answer.
    void finish();
    std::string output() const;
    // Waits (moving the clock on by `step` now and then) until the output holds `count` lines with
    // `fragment`.
    bool waitFor(const std::string &fragment, size_t count = 1, double step = 0);
    // The exit status once it ended, or -1.
    int exitStatus(double step = 0);

private:
    static bool wait(const std::function<bool()> &done, double step);

    std::string output_;
    pid_t pid_ = 0;
    int requests_ = -1;
};

} // namespace flwire_testing
