// The bundle-load monitor: handlers by bundle name, called each time a host bundle of that name
// reports its load (Runtime::loadHostBundle).
//
// Invariants: handlers run in the order they were added, on the thread that reports the load, once
// per report; a handler added during a report runs from the next one. A handler lasts for the life
// of the process (a runtime reset clears them).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace axrt {

class BinaryMonitor {
public:
    using Handler = std::function<void()>;

    static BinaryMonitor &sharedInstance();

    void addHandlerForBundleName(std::string bundleName, Handler handler);
    size_t handlerCount(const std::string &bundleName) const;
    // Calls the name's handlers (the runtime does, after registering the bundle's classes).
    void bundleDidLoad(const std::string &bundleName);
    void reset();

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Handler>> handlers_;
};

} // namespace axrt
