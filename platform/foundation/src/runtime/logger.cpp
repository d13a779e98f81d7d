// Logger: a record passes the console threshold to standard error and the file threshold to the
// system log (and its log file), each as a record of its own so a capture sees where it went.
#include <foundation/logger.h>

#include "log_output.h"

#include <foundation/append_file.h>
#include <foundation/clock.h>

#include <fcntl.h>

namespace platform {

Logger::Logger(std::string name, std::string category)
    : name_(std::move(name)), category_(std::move(category)) {}

void Logger::setThresholdCallback(ThresholdCallback cb) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(cb);
}

void Logger::setLogFile(std::string devicePath) {
    std::lock_guard lock(mutex_);
    logFilePath_ = std::move(devicePath);
    logFile_ = logFilePath_.empty() ? nullptr : std::make_shared<device::AppendFile>(O_NOFOLLOW);
}

std::pair<int, int> Logger::thresholds() const {
    ThresholdCallback cb;
    {
        std::lock_guard lock(mutex_);
        cb = callback_;
    }
    if (cb)
        if (auto t = cb(*this))
            return {*t, *t};
    return {console_.load(), file_.load()};
}

bool Logger::enabled(log::Level level) const {
    auto [console, file] = thresholds();
    int l = static_cast<int>(level);
    return l <= console || l <= file;
}

void Logger::log(log::Level level, std::string_view text) const {
    auto [console, file] = thresholds();
    int l = static_cast<int>(level);
    if (l > console && l > file)
        return;
    log::Record record{log::Output::SystemLog, level, name_, category_, std::string(text), Clock::now()};
    if (l <= file) {
        std::shared_ptr<device::AppendFile> logFile;
        std::string path;
        {
            std::lock_guard lock(mutex_);
            logFile = logFile_;
            path = logFilePath_;
        }
        if (!logFile || !logFile->withDescriptor(path, [&](int fd) { log::emit(record, fd); }).ok())
            log::emit(record);
    }
    if (l <= console) {
        record.output = log::Output::Stderr;
        log::emit(record);
    }
}

} // namespace platform
