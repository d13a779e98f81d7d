// The registry of added driver operations.
#include <Panelry/driver_operations.h>

#include <map>
#include <mutex>
#include <set>

namespace Panelry {

namespace {

// Keeps a process-wide map from name to driver operation behind one mutex. Registering a name
// again replaces its entry, and lookup returns a copy, so the lock is released before the caller
// can run the operation.
std::mutex &registryMutex() {
    static auto *mutex = new std::mutex;
    return *mutex;
}

std::map<std::string, DriverOperation> &registry() {
    static auto *operations = new std::map<std::string, DriverOperation>;
    return *operations;
}

} // namespace

bool registerDriverOperation(const std::string &name, DriverOperation operation) {
    static const std::set<std::string> builtIn{"tap", "type", "return", "alert", "dump", "find", "waitFor"};
    // Refused names and empty operations return false before the lock is taken.
    if (name.empty() || builtIn.count(name) || !operation)
        return false;
    std::lock_guard lock(registryMutex());
    registry()[name] = std::move(operation);
    return true;
}

std::optional<DriverOperation> registeredDriverOperation(const std::string &name) {
    std::lock_guard lock(registryMutex());
    auto it = registry().find(name);
    if (it == registry().end())
        return std::nullopt;
    return it->second;
}

} // namespace Panelry
