// Log outputs and capture sinks. Sinks live in a registry of shared entries; each entry's own
// (recursive) mutex is held while it runs, so removing a sink waits out a call in progress on
// another thread and a sink may still log or remove itself.
#include <foundation/log.h>

#include "log_output.h"
#include "system_log_writer.h"

#include <foundation/clock.h>
#include <foundation/device_root.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <vector>

namespace platform::log {

namespace {

// Writes records to stdout, stderr or the system log and then passes each one to the registered
// sinks. The public helpers build a Record and call emit, which formats it, writes it and ends in
// deliver. Sinks sit in one process-wide registry under its own mutex, and deliver works on a copy
// of that list, so sinks run without the registry lock. A SinkToken holds the id of its sink, and
// removing it takes the entry out of the registry first and marks it removed second.
struct SinkEntry {
    uint64_t id;
    Sink sink;
    std::recursive_mutex callMutex;
    bool removed = false;
};

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<SinkEntry>> sinks;
    uint64_t nextId = 1;
};

Registry &registry() {
    static Registry *r = new Registry; // never destroyed: threads may log during static teardown
    return *r;
}

std::atomic<bool> gCannotOpen{false};

// Copies the list under the registry lock and calls the sinks outside it, so a sink can add or
// remove sinks, or log, without blocking on that lock. A sink added during delivery first sees the
// next record.
void deliver(const Record &record) {
    std::vector<std::shared_ptr<SinkEntry>> sinks;
    {
        auto &r = registry();
        std::lock_guard lock(r.mutex);
        sinks = r.sinks;
    }
    for (auto &entry : sinks) {
        std::lock_guard call(entry->callMutex);
        // The copy may still hold an entry removed since it was taken; the flag, read under the
        // call mutex, keeps such a sink from running.
        if (!entry->removed)
            entry->sink(record);
    }
}

// Continues after short writes and signals, and gives up on any other error without telling the
// caller.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

std::string dateText(Date date) {
    // Records come many to a second: the text of the last second is kept per thread.
    thread_local time_t lastSecond = -1;
    thread_local std::string lastText;
    time_t t = static_cast<time_t>(date.unixSeconds());
    if (t == lastSecond)
        return lastText;
    struct tm parts {};
    ::localtime_r(&t, &parts);
    char buffer[64];
    // Gives "Jan  1 00:00:00": %e pads the day with a space, so with three-letter month names the
    // text is 15 characters long, the width the log store reader expects.
    size_t n = std::strftime(buffer, sizeof buffer, "%b %e %H:%M:%S", &parts);
    lastSecond = t;
    lastText.assign(buffer, n);
    return lastText;
}

// getpid() is a system call; the value only changes in a forked child.
std::atomic<pid_t> cachedPid{0};
// Zero means not yet known, which works because getpid does not return 0 to a process about
// itself. The fork handler puts the zero back in the child, so its first record asks again.
pid_t currentPid() {
    // A function-local static registers the handler once, however many threads arrive together.
    static const bool registered = [] {
        ::pthread_atfork(nullptr, nullptr, [] { cachedPid.store(0); });
        return true;
    }();
    (void)registered;
    pid_t pid = cachedPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = ::getpid();
        cachedPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// While gCannotOpen is set, the line is dropped and reported as not written.
bool writeSystemLog(const std::string &line) {
    if (gCannotOpen)
        return false;
    return detail::appendSystemLogLine(line);
}

} // namespace

// Indexed by the numeric level, so the order of the names has to match the values 0 to 7.
const char *levelName(Level level) {
    static const char *const names[] = {"Emergency", "Alert",  "Critical", "Error",
                                        "Warning",   "Notice", "Info",     "Debug"};
    return names[static_cast<int>(level)];
}

// Clamps to the valid range: -3 becomes 0 and 12 becomes 7, which keeps levelName inside its
// table.
Level levelFromInt(int level) { return static_cast<Level>(level < 0 ? 0 : level > 7 ? 7 : level); }

// Builds one record such as "Jan  1 00:00:00 app[42] <Notice>: text". RecordParser splits lines on
// this exact punctuation, so the two must change together.
std::string formatSystemLogLine(Date date, std::string_view sender, pid_t pid, Level level,
                                std::string_view text) {
    std::string line;
    line.reserve(text.size() + sender.size() + 48);
    line.append(dateText(date))
        .append(" ")
        .append(sender)
        .append("[")
        .append(std::to_string(pid))
        .append("] <");
    line.append(levelName(level)).append(">: ");
    // Each inner line break is followed by a tab: "a\nb" is written as "a\n\tb\n", and the reader
    // joins it again by that tab.
    for (;;) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos)
            break;
        line.append(text.substr(0, end + 1)).append("\t"); // a continuation, never a record of its own
        text.remove_prefix(end + 1);
    }
    line.append(text).append("\n");
    return line;
}

bool emit(const Record &record, int extraFd) {
    bool written = true;
    switch (record.output) {
    case Output::Stdout:
    case Output::Stderr: {
        int fd = record.output == Output::Stdout ? STDOUT_FILENO : STDERR_FILENO;
        // A Logger's console record reads as a system-log line; plain output goes as given.
        if (record.sender.empty())
            writeAll(fd, record.text);
        else
            writeAll(
                fd, formatSystemLogLine(record.date, record.sender, currentPid(), record.level, record.text));
        break;
    }
    case Output::SystemLog: {
        std::string line =
            formatSystemLogLine(record.date, record.sender, currentPid(), record.level, record.text);
        written = writeSystemLog(line);
        // The extra descriptor gets the same line even if the system log refused it.
        if (extraFd >= 0)
            writeAll(extraFd, line);
        break;
    }
    }
    // Sinks get the record whether or not the write succeeded.
    deliver(record);
    return written;
}

void toStdout(std::string_view text) {
    // The empty sender makes emit write the text as given, with no prefix and no added line break.
    emit({Output::Stdout, Level::Notice, {}, {}, std::string(text), Clock::now()});
}
void toStderr(std::string_view text) {
    emit({Output::Stderr, Level::Notice, {}, {}, std::string(text), Clock::now()});
}

std::string systemLogPath() {
    auto host = device::hostPath("/var/log/system.log");
    // If the path cannot be resolved, it is put together below the device root instead.
    return host.ok() ? *host : device::root() + "/private/var/log/system.log";
}

bool toSystemLog(Level level, std::string_view sender, std::string_view text, int extraFd) {
    return emit({Output::SystemLog, level, std::string(sender), {}, std::string(text), Clock::now()},
                extraFd);
}

void flushSystemLog() { detail::flushSystemLogLines(); }

void setSystemLogCannotOpen(bool on) { gCannotOpen = on; }
void holdSystemLogWriter(bool on) { detail::holdSystemLogWriter(on); }

SinkToken addSink(Sink sink) {
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    auto entry = std::make_shared<SinkEntry>();
    // Ids start at 1, leaving 0 to mean a token that holds no sink.
    entry->id = r.nextId++;
    entry->sink = std::move(sink);
    r.sinks.push_back(entry);
    return SinkToken(entry->id);
}

SinkToken &SinkToken::operator=(SinkToken &&o) noexcept {
    if (this != &o) {
        // The sink held so far is removed before the new id is taken. Clearing the other token
        // leaves one owner, so the sink is not removed twice.
        remove();
        id_ = o.id_;
        o.id_ = 0;
    }
    return *this;
}

void SinkToken::remove() {
    if (!id_)
        return;
    std::shared_ptr<SinkEntry> entry;
    {
        // The registry lock ends with this block, before the call mutex is taken. Holding both
        // could deadlock with a running sink that logs, since deliver needs the registry lock.
        auto &r = registry();
        std::lock_guard lock(r.mutex);
        auto it = std::find_if(r.sinks.begin(), r.sinks.end(), [&](auto &e) { return e->id == id_; });
        if (it != r.sinks.end()) {
            entry = *it;
            r.sinks.erase(it);
        }
    }
    id_ = 0;
    if (entry) {
        // Waits for a call on another thread to end. A sink removing itself passes straight
        // through, as the mutex is recursive, and its current call finishes normally.
        std::lock_guard call(entry->callMutex);
        entry->removed = true;
    }
}

} // namespace platform::log
