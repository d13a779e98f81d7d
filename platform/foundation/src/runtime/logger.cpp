// Logger: a record passes the console threshold to standard error and the file threshold to the
// system log, each as a record of its own so a capture sees where it went.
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

void Logger::setDiskCopy(const std::string &devicePath, int fileCount, uint64_t fileBytes) {
    auto copy = devicePath.empty() ? nullptr
                                   : std::make_shared<device::RotatingFile>(devicePath, fileCount, fileBytes);
    std::lock_guard lock(mutex_);
    diskCopy_ = std::move(copy);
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
        std::shared_ptr<device::RotatingFile> copy;
        {
            std::lock_guard lock(mutex_);
            copy = diskCopy_;
        }
        if (copy) // logging never fails its caller: a copy that cannot be written loses the line
            (void)copy->append(log::formatSystemLogLine(record.date, name_, ::getpid(), level, record.text));
        log::emit(record);
    }
    if (l <= console) {
        record.output = log::Output::Stderr;
        log::emit(record);
    }
}

} // namespace platform
