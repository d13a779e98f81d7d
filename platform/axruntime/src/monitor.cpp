// The bundle-load monitor.
#include <axrt/monitor.h>

namespace axrt {

// Keeps a list of handlers for each bundle name and runs them, in the order they were added, when
// Runtime::loadHostBundle reports that bundle.
BinaryMonitor &BinaryMonitor::sharedInstance() {
    static auto *monitor = new BinaryMonitor();
    return *monitor;
}

void BinaryMonitor::addHandlerForBundleName(std::string bundleName, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[std::move(bundleName)].push_back(std::move(handler));
}

size_t BinaryMonitor::handlerCount(const std::string &bundleName) const {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(bundleName);
    return it == handlers_.end() ? 0 : it->second.size();
}

void BinaryMonitor::bundleDidLoad(const std::string &bundleName) {
    // The handlers are copied so that they run with the mutex released and may call back into the
    // monitor. One added during the run waits for the next load.
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(mutex_);
        auto it = handlers_.find(bundleName);
        if (it != handlers_.end())
            handlers = it->second;
    }
    for (auto &h : handlers)
        h();
}

void BinaryMonitor::reset() {
    std::lock_guard lock(mutex_);
    handlers_.clear();
}

} // namespace axrt
