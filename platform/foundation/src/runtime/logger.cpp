// Logger: a record passes the console threshold to standard error and the file threshold to the
// system log (and its log file), each as a record of its own so a capture sees where it went.
#include <foundation/logger.h>

#include "log_output.h"

#include <foundation/clock.h>
#include <foundation/rotating_file.h>

#include <unistd.h>

namespace platform {

Logger::Logger(std::string name, std::string category)
    : name_(std::move(name)), category_(std::move(category)) {}

void Logger::setThresholdCallback(ThresholdCallback cb) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(cb);
}

void Logger::setLogFile(std::string devicePath) { setDiskCopy(std::move(devicePath), 1, 0); }

void Logger::setDiskCopy(std::string devicePath, int fileCount, uint64_t fileBytes) {
    auto file = devicePath.empty()
                    ? nullptr
                    : std::make_shared<device::RotatingFile>(std::move(devicePath), fileCount, fileBytes);
    std::lock_guard lock(mutex_);
    logFile_ = std::move(file);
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
        std::shared_ptr<device::RotatingFile> logFile;
        {
            std::lock_guard lock(mutex_);
            logFile = logFile_;
        }
        // A file that rotates makes room for the line first, so it is told how long the line is.
        size_t bytes =
            logFile && logFile->rotates()
                ? log::formatSystemLogLine(record.date, name_, ::getpid(), level, record.text).size()
                : 0;
        if (!logFile || !logFile->withDescriptor(bytes, [&](int fd) { log::emit(record, fd); }).ok())
            log::emit(record);
    }
    if (l <= console) {
        record.output = log::Output::Stderr;
        log::emit(record);
    }
}

} // namespace platform
