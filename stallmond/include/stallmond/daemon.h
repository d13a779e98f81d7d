// The hang tracer's daemon: settings, the watched-process table and list, check-ins and
// application-state events, the hang check on the main thread and the capture on its own thread.
//
// Invariants:
// - Entries and the watched list change under one mutex; the capture thread and the hang check copy
//   what they read under it and read clients' words outside it, from mappings they hold copies of.
// - The settings, the budget and the hand-over are atomics; only the main thread writes settings.
// - At most one capture runs: `taking` is 1 from detection until the capture ended.
#pragma once

#include <stallmond/header.h>
#include <stallmond/spool.h>
#include <stallmond/table.h>

#include <xpc/message.h>

#include <foundation/value.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace stallmond {

inline constexpr const char *kServiceName = "com.corvane.stallmond";
inline constexpr const char *kPreferencesDomain = "com.corvane.da";
inline constexpr const char *kPreferencesChangedNotification = "com.corvane.stallmon.prefchangednotification";

enum class CheckOutcome { Checked = 0, BudgetEmpty = 1, CaptureBusy = 2, Disabled = 3 };

class Daemon {
public:
    Daemon();
    ~Daemon();
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    // Start-up steps 1 to 8 (state file, spool folder, preferences, header strings); false when
    // the state file cannot be made (the daemon then exits 1).
    bool setUp();
    // Starts the capture thread (waiting on its semaphore).
    void startCaptureThread();

    void refreshPreferences();
    void checkPreferences();

    // A message of a client whose kernel pid is `pid`.
    void handleMessage(pid_t pid, const platform::xpc::Message &message);
    void clientDisconnected(pid_t pid);
    void appStateChanged(const platform::Value &info);
    void stopWatching(pid_t pid);

    CheckOutcome checkForHangs();
    // One capture of the handed-over hang (what the capture thread runs after each wake).
    void capture();

    // Read-only views for tests and the tool.
    Entry entry(size_t index) const;
    uint32_t used() const;
    std::vector<size_t> watchedList() const;
    size_t liveMappings() const;
    const HeaderStrings &headers() const { return headers_; }
    const std::string &lastSpoolName() const { return lastSpoolName_; }

    struct Settings {
        std::atomic<double> runLoopThreshold{300.0};
        std::atomic<double> launchThreshold{1200.0};
        std::atomic<bool> takeSnapshots{false};
        std::atomic<bool> disabled{false};
        std::atomic<bool> internal{false};
        std::atomic<uint64_t> reportsOk{4};
        std::atomic<uint64_t> reportPeriod{86400000000ull};
        std::atomic<uint64_t> lastFrostframeTime{0};
        std::atomic<int> taking{0};
        std::atomic<uint64_t> lastForcedRefresh{0};
    };
    static constexpr uint64_t kMaxReports = 4;
    Settings settings;

    // What ends every capture: the spool conversion (the program queues it on "frostframe_queue").
    std::function<void()> convert;

    // What the capture thread is handed.
    std::atomic<double> hangDuration{0};
    std::atomic<int64_t> hangIndex{-1};
    std::atomic<bool> launchHang{false};

private:
    void writeBack(size_t index);      // copies the entry into the state file (mutex held)
    void releaseNode(size_t position); // mutex held
    std::optional<Words> wordsOf(size_t index) const;
    void finishCapture(double currentDelay, const std::string &list);
    bool nameExists(pid_t pid) const;
    void captureThreadMain();

    mutable std::mutex mutex_;
    std::array<Entry, kCapacity> entries_{};
    std::array<platform::xpc::Mapping, kCapacity> mappings_{};
    uint32_t used_ = 0;
    std::deque<size_t> watched_; // newest first
    std::vector<pid_t> foreground_;
    uint8_t *state_ = nullptr;

    HeaderStrings headers_;
    SpoolWriter spool_;
    std::string lastSpoolName_;

    std::counting_semaphore<> wake_{0};
    std::thread captureThread_;
    std::atomic<bool> stopping_{false};
};

// The name of a process as the kernel gives it (at most 31 characters; unprintable characters
// become "~"), none when it is unknown.
std::optional<std::string> processName(pid_t pid);

// The process list of a capture as a spool name takes it: "/" becomes "_", and past 200 bytes the
// rest is "+N more".
std::string listForFileName(const std::vector<std::string> &names);

// Applies the thread-priority routine to the calling thread.
void applyThreadPriority();

} // namespace stallmond
