// The activity-tracing service: for a process, its breadcrumbs (named user steps), its activities
// with their trace messages per thread, which activity each thread runs, and its global trace
// messages. Time stamps are the platform clock's absolute ticks (Clock::absoluteTime()).
//
// Invariants:
// - requestDiagnostics() answers false when the service refuses outright; otherwise the completion
//   runs once later on a thread of the service (or never, when the service does not answer),
//   with the diagnostics or an errno.
// - Texts from the service may be missing (nullopt).
// - On Linux there is no service: every request is refused. A test's service
//   (activity/testing.h) goes ahead.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace activity {

using UUIDBytes = std::array<uint8_t, 16>;

inline constexpr uint32_t kDiagnosticsOption = 4;

struct Breadcrumb {
    uint64_t timeStamp = 0;
    std::optional<std::string> name;
    uint64_t activityID = 0;
};

struct TraceMessage {
    uint64_t timeStamp = 0;
    std::optional<UUIDBytes> imageUUID;
    std::optional<std::string> imagePath;
    uint32_t offset = 0;
    std::optional<std::string> format;  // the message before formatting
    std::vector<std::string> arguments; // "%@" / "%s" arguments in order
};

struct Activity {
    uint64_t id = 0;
    uint64_t startTime = 0;
    std::optional<std::string> name, failureReason;
    std::map<uint64_t, std::vector<TraceMessage>> messagesByThread; // thread id → messages
};

struct ProcessDiagnostics {
    pid_t pid = 0;
    std::vector<Breadcrumb> breadcrumbs;
    std::vector<Activity> activities;
    std::vector<TraceMessage> globalMessages;
    std::map<uint64_t, uint64_t> runningActivity; // thread id → activity id
};

struct Diagnostics {
    std::vector<ProcessDiagnostics> processes;
};

using Completion = std::function<void(const Diagnostics *diagnostics, int error)>;

class Service {
public:
    virtual ~Service() = default;
    virtual bool requestDiagnostics(pid_t pid, uint32_t options, Completion completion) = 0;
};

bool requestDiagnostics(pid_t pid, uint32_t options, Completion completion);

// The activity a thread runs in the process (0: none).
uint64_t activityForThread(const ProcessDiagnostics &process, uint64_t threadId);
// An activity's messages on a thread.
std::vector<TraceMessage> messagesOf(const Activity &activity, uint64_t threadId);
// The message as the service formats it: each "%@" or "%s" of the format takes the next argument,
// "%%" is "%"; none without a format.
std::optional<std::string> formatMessage(const TraceMessage &message);

} // namespace activity
