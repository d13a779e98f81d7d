// Log outputs: standard output, standard error and the system log "<root>/var/log/system.log", with
// capture sinks that see every record (tests read logs through them).
//
// Invariants:
// - A system-log record is one line "<date> <sender>[<pid>] <<Level>>: <text>"; every line break
//   inside the text is followed by a tab, so no message can forge a record of its own.
// - The system log is handed records as a log daemon is: they are written in order, in batches of
//   whole lines (one append write each, so records of concurrent writers never interleave), a little
//   later, at a normal exit, or when flushSystemLog asks. Standard output and error are written at once.
// - Sinks see every record, whether or not its output could be written, on the writing thread; once
//   a sink's token is removed the sink is called no more.
// - Logging never fails the caller: an output that cannot be written drops the record there.
#pragma once

#include <foundation/value.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform::log {

// The system log's levels.
enum class Level {
    Emergency = 0,
    Alert = 1,
    Critical = 2,
    Error = 3,
    Warning = 4,
    Notice = 5,
    Info = 6,
    Debug = 7
};

// "Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Info", "Debug".
const char *levelName(Level level);
// Clamps to 0..7.
Level levelFromInt(int level);

enum class Output { Stdout, Stderr, SystemLog };

struct Record {
    Output output = Output::SystemLog;
    Level level = Level::Notice;
    std::string sender;   // system log: the sender; otherwise empty
    std::string category; // set by Logger
    std::string text;     // as given (before line-break escaping)
    Date date;
};

// Writes text as given (no line break added).
void toStdout(std::string_view text);
void toStderr(std::string_view text);

// The host path of the system log.
std::string systemLogPath();
// One record of the system log. `extraFd` >= 0 also gets the record's line. False when the system
// log could not be opened (or a test made it fail); the extra output is still written.
bool toSystemLog(Level level, std::string_view sender, std::string_view text, int extraFd = -1);
// The record's line as written (with the trailing line break).
std::string formatSystemLogLine(Date date, std::string_view sender, pid_t pid, Level level,
                                std::string_view text);

// Writes out every system-log record handed over so far: a reader of the file calls it first.
void flushSystemLog();

// Tests: makes the system log "cannot open" while on.
void setSystemLogCannotOpen(bool on);
// Tests: while on, records wait for a full batch, a root change, exit, fork or flushSystemLog.
void holdSystemLogWriter(bool on);

// ---- Capture ----
using Sink = std::function<void(const Record &)>;

class SinkToken {
public:
    SinkToken() = default;
    ~SinkToken() { remove(); }
    SinkToken(SinkToken &&o) noexcept : id_(o.id_) { o.id_ = 0; }
    SinkToken &operator=(SinkToken &&o) noexcept;
    SinkToken(const SinkToken &) = delete;
    SinkToken &operator=(const SinkToken &) = delete;
    void remove();

private:
    friend SinkToken addSink(Sink sink);
    explicit SinkToken(uint64_t id) : id_(id) {}
    uint64_t id_ = 0;
};

[[nodiscard]] SinkToken addSink(Sink sink);

} // namespace platform::log
