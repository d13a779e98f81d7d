// The service's log (see service_log.h).
#include <SweeporaSystemFiles/service_log.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/preferences.h>

#include <climits>
#include <cstdio>
#include <memory>

namespace SweeporaSystemFiles {

using namespace platform;

namespace {

struct Shared {
    std::mutex mutex;
    std::unique_ptr<ServiceLog> log;
    std::string root;
    // Logs of earlier roots stay, as a caller may still hold one.
    std::vector<std::unique_ptr<ServiceLog>> earlier;
};

Shared &shared() {
    static auto *s = new Shared; // never destroyed: callbacks may log while the process exits
    return *s;
}

// "%s/%s" of the folder and the name, as the facility's disk-logging call is handed it; empty when
// it does not fit a path.
std::string diskCopyPathFor(const std::string &name) {
    char path[PATH_MAX];
    int n = std::snprintf(path, sizeof path, "%s/%s", kLogFolder, name.c_str());
    return n > 0 && static_cast<size_t>(n) < sizeof path ? std::string(path, static_cast<size_t>(n))
                                                         : std::string();
}

int configuredLevel() {
    auto stored = preferences::copyValue(kLogLevelKey, kServiceName);
    auto level = stored ? preferences::readInteger(*stored) : std::nullopt;
    return level ? static_cast<int>(*level) : kDefaultLogLevel;
}

} // namespace

ServiceLog::ServiceLog(std::string name, int setting)
    : name_(std::move(name)), setting_(setting), level_(configuredLevel()),
      diskCopyPath_(diskCopyPathFor(name_)), logger_(name_) {
    logger_.setConsoleThreshold(-1);
    logger_.setFileThreshold((setting_ & kLogToSystemLog) ? level_ : -1);
    if (!diskCopyPath_.empty()) {
        (void)files::createFolder(kLogFolder); // without it the copy would keep nothing
        logger_.setDiskCopy(diskCopyPath_, kDiskCopyFiles, kDiskCopyKiB * 1024);
    }
}

ServiceLog &ServiceLog::shared(std::string_view) {
    Shared &s = SweeporaSystemFiles::shared();
    std::string root = device::root();
    std::lock_guard lock(s.mutex);
    if (!s.log || s.root != root) {
        if (s.log)
            s.earlier.push_back(std::move(s.log));
        s.log = std::make_unique<ServiceLog>(kServiceName, kServiceLogSetting);
        s.root = std::move(root);
    }
    return *s.log;
}

void ServiceLog::write(log::Level level, std::string_view routine, std::string_view text) {
    if (!enabled(level))
        return;
    std::string line = std::string(routine) + ": " + std::string(text);
    if (setting_ & kLogToMemory) {
        std::lock_guard lock(mutex_);
        memory_.push_back(line);
        if (memory_.size() > kMemoryLines)
            memory_.pop_front();
    }
    logger_.log(level, line);
}

std::vector<std::string> ServiceLog::recentLines() const {
    std::lock_guard lock(mutex_);
    return {memory_.begin(), memory_.end()};
}

} // namespace SweeporaSystemFiles
