// Power-log queries through the module, loaded from the device root at the first query.
#include <Tallyhold/power_log.h>

#include "power_log_loader.h"

#include <foundation/device_root.h>
#include <foundation/logger.h>

#include <dlfcn.h>
#include <mutex>
#include <string>

namespace Tallyhold::detail {

namespace {

// Everything here is guarded by the mutex. `entry` points into the module behind `handle`, so the
// two are set and cleared together.
struct Loader {
    std::mutex mutex;
    void *handle = nullptr;
    powerlog::QueryEntry entry = nullptr;
    bool entryDropped = false;
    bool failed = false; // tried once and failed: not tried again in this process
    int loads = 0;
};

Loader &loader() {
    static auto *shared = new Loader;
    return *shared;
}

const platform::Logger &logger() {
    static const auto *shared = new platform::Logger("Tallyhold", "powerlog");
    return *shared;
}

} // namespace

// Holding the mutex through the whole load makes concurrent first queries wait for one attempt and
// share its outcome.
powerlog::QueryEntry powerLogQueryEntry() {
    Loader &l = loader();
    std::lock_guard lock(l.mutex);
    if (l.entry)
        return l.entry;
    if (l.failed)
        return nullptr;
    // Whatever goes wrong below is final for the process: one line says so, later queries answer none.
    l.failed = true;
    auto host = platform::device::hostPath(powerlog::kPowerLogModulePath);
    if (!host) {
        logger().error(std::string("power-log module ") + powerlog::kPowerLogModulePath + ": " +
                       host.error().description());
        return nullptr;
    }
    ::dlerror();
    // RTLD_NOW resolves the module's symbols here, so a missing one fails the load with a message
    // instead of breaking a later call. RTLD_LOCAL keeps its symbols out of other libraries'
    // lookups.
    void *handle = ::dlopen(host->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = ::dlerror();
        logger().error(std::string("power-log module cannot be loaded: ") + (why ? why : *host));
        return nullptr;
    }
    // Counted before the entry is looked up: a module that loads but lacks the entry counts as 1,
    // although its handle is closed again.
    ++l.loads;
    const char *name = l.entryDropped ? "TallyholdPowerLogQueryDropped" : powerlog::kPowerLogQueryEntry;
    void *symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
        logger().error(std::string("power-log module ") + *host + " has no entry point " + name);
        ::dlclose(handle);
        return nullptr;
    }
    // Only full success takes back the failure noted above; each early return leaves it standing.
    l.failed = false;
    l.handle = handle;
    l.entry = reinterpret_cast<powerlog::QueryEntry>(symbol);
    return l.entry;
}

// Read only during a lookup, so it has no effect once an entry is found or a load has failed. As a
// reset clears it, the order is reset, set, query.
void setPowerLogEntryPointDropped(bool dropped) {
    Loader &l = loader();
    std::lock_guard lock(l.mutex);
    l.entryDropped = dropped;
}

int powerLogModuleLoads() {
    Loader &l = loader();
    std::lock_guard lock(l.mutex);
    return l.loads;
}

// The entry is called outside the mutex, so no query may still be running when the module is
// closed.
void resetPowerLogModule() {
    Loader &l = loader();
    std::lock_guard lock(l.mutex);
    if (l.handle)
        ::dlclose(l.handle);
    l.handle = nullptr;
    l.entry = nullptr;
    l.entryDropped = false;
    l.failed = false;
    l.loads = 0;
}

} // namespace Tallyhold::detail

namespace Tallyhold::powerlog {

// A module that is not available, an entry that returns false and an answer that is not a
// dictionary all end as nullopt.
std::optional<platform::Value::Dictionary>
query(int32_t category, std::string_view name, const std::optional<platform::Value::Dictionary> &parameters) {
    if (auto canned = detail::cannedPowerLogAnswer(name, parameters))
        return *canned;
    QueryEntry entry = detail::powerLogQueryEntry();
    if (entry == nullptr)
        return std::nullopt;
    // A string_view need not end in a null character, which the entry's C string does.
    const std::string queryName(name);
    const platform::Value given = parameters ? platform::Value(*parameters) : platform::Value();
    platform::Value answer;
    // No parameters go over as a null pointer, which keeps them distinct from an empty dictionary.
    if (!entry(category, queryName.c_str(), parameters ? &given : nullptr, &answer))
        return std::nullopt;
    if (const auto *dictionary = answer.asDictionary())
        return *dictionary;
    return std::nullopt;
}

} // namespace Tallyhold::powerlog
