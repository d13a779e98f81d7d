// LogCapture: records every log record (standard output and error, the system log, Loggers) made
// while it lives, so tests assert on what was logged.
//
// Invariants: thread-safe; records are kept in the order their writers handed them over.
#pragma once

#include <foundation/log.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class LogCapture {
public:
    LogCapture();
    ~LogCapture() = default;
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<platform::log::Record> records() const;
    std::vector<std::string> texts() const;
    // Whether any record's text contains the fragment.
    bool contains(std::string_view fragment) const;
    size_t count(std::string_view fragment) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<platform::log::Record> records_;
    platform::log::SinkToken token_;
};

} // namespace testing_support
