// The simulated device: its description (a dictionary of sections: "registry", "hid", "motion",
// "accessories", "audio", "multitouch", "baseband", "nfc", "bluetooth", "wifi", "camera", "script"),
// read from "/var/db/hardware/device.plist" under the device root (again when the file changes), or
// loaded by a test in its own process. A "script" section [{"at": seconds, "set": {section: value}}]
// changes sections once the platform clock has passed that many seconds since the description was
// first read; in process, at() runs any step at a clock time.
//
// In process the simulator also fails named calls ("hid.createClient", "baseband.readReset", ...:
// each component's header names its calls), logs every call, and counts the handles each kind of
// object holds open, so tests see everything given back.
//
// Invariants: one simulator per process; every operation is thread-safe; observers run on the thread
// that changed the description, outside the simulator's lock.
#pragma once

#include <foundation/clock.h>
#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hardware {

inline constexpr const char *kDevicePath = "/var/db/hardware/device.plist";

// The description now, with the script steps whose time has come.
platform::Value description();
// One section of it (null when absent).
platform::Value section(std::string_view name);
// Changes whenever the description may have (a new file, a loaded one, a set, a script step).
uint64_t descriptionGeneration();

class Simulator {
public:
    static Simulator &shared();

    // In place of the device file, for this process.
    void load(platform::Value description);
    // Replaces one section now.
    void set(const std::string &section, platform::Value value);
    // Runs `step` once the platform clock is `after` from now (on a global queue).
    void at(platform::Duration after, std::function<void()> step);

    // The call fails `times` times (-1: always) after letting `after` calls through.
    void fail(const std::string &call, int times = -1, int after = 0);
    // Records the call; true when it is to fail.
    bool shouldFail(std::string_view call);
    std::vector<std::string> calls() const;
    size_t callCount(std::string_view call) const;

    void opened(std::string_view kind);
    void closed(std::string_view kind);
    size_t openHandles(std::string_view kind) const;
    size_t openHandles() const;

    // Called after every change of the description (section names it touched; empty: all).
    uint64_t observe(std::function<void(const std::vector<std::string> &sections)> observer);
    void unobserve(uint64_t id);

    // Back to the device file, no faults, no log, no counts, no observers, steps dropped.
    void reset();

    // Used by description().
    platform::Value current();
    uint64_t generation() const;

private:
    Simulator() = default;
    void notify(const std::vector<std::string> &sections);

    struct Fault {
        int times = -1;
        int after = 0;
    };
    mutable std::mutex mutex_;
    std::optional<platform::Value> loaded_;
    platform::Value fileDescription_;
    uint64_t fileSignature_ = 0;
    std::optional<platform::MonotonicTime> firstRead_;
    std::map<std::string, platform::Value> overrides_;
    std::vector<bool> stepsApplied_;
    std::map<std::string, Fault, std::less<>> faults_;
    std::vector<std::string> calls_;
    std::map<std::string, size_t, std::less<>> open_;
    std::map<uint64_t, std::function<void(const std::vector<std::string> &)>> observers_;
    uint64_t nextObserver_ = 1;
    uint64_t generation_ = 1;
    uint64_t epoch_ = 0; // steps of an earlier reset never run
};

} // namespace hardware
