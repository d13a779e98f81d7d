// Loading the older service's stop function and counting its use.
#include <ubiquity/ubiquity.h>

#include <foundation/device_root.h>
#include <foundation/log.h>

#include <atomic>
#include <dlfcn.h>
#include <string>

namespace ubiquity {

namespace {

std::atomic<int> lookUps{0};
std::atomic<int> stops{0};

void logError(const std::string &text) {
    platform::log::toSystemLog(platform::log::Level::Error, "ubiquity", text);
}

} // namespace

StopFunction lookUpStopFunction() {
    ++lookUps;
    auto host = platform::device::hostPath(kUbiquitySyncModulePath);
    if (!host.ok()) {
        logError(std::string("no ") + kUbiquitySyncModulePath + ": " + host.error().description());
        return nullptr;
    }
    ::dlerror();
    void *handle = ::dlopen(host->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = ::dlerror();
        logError(std::string("cannot load ") + kUbiquitySyncModulePath + ": " + (why ? why : ""));
        return nullptr;
    }
    auto function = reinterpret_cast<StopFunction>(::dlsym(handle, kStopFunctionName));
    if (!function)
        logError(std::string(kUbiquitySyncModulePath) + " has no " + kStopFunctionName);
    // The handle stays open for the process: the function is kept for its life.
    return function;
}

int lookUpCount() { return lookUps.load(); }
int stopCount() { return stops.load(); }

void noteServiceStopped() {
    ++stops;
    platform::log::toSystemLog(platform::log::Level::Notice, "ubiquity", "ubiquity service stopped");
}

namespace detail {
void resetCounts() {
    lookUps = 0;
    stops = 0;
}
} // namespace detail

} // namespace ubiquity
