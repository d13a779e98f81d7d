// Plug-in modules loaded by device path.
#include <foundation/module_loader.h>

#include <foundation/device_root.h>
#include <foundation/error.h>

#include <dlfcn.h>
#include <map>
#include <mutex>

namespace platform::modules {

namespace {

// The mutex guards the map alone and isn't held while a module loads. Handles stay here and are
// never closed, so an entry pointer given out stays valid.
struct Loaded {
    std::mutex mutex;
    std::map<std::string, void *> handles; // host path -> handle
};

// Never deleted, so a call made while static destructors run still finds a live mutex and map.
Loaded &loaded() {
    static auto *shared = new Loaded;
    return *shared;
}

Error loadError(std::string text) { return Error::make(kGeneralErrorDomain, 4, std::move(text)); }

} // namespace

Result<void *> entryOfModule(const std::string &devicePath, const std::string &symbol) {
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(devicePath));
    void *handle = nullptr;
    {
        Loaded &l = loaded();
        std::lock_guard lock(l.mutex);
        if (auto it = l.handles.find(host); it != l.handles.end())
            handle = it->second;
    }
    if (!handle) {
        // A module's static initialisers may take locks of their own libraries: not under ours.
        ::dlerror();
        handle = ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *why = ::dlerror();
            return loadError("module " + devicePath + " cannot be loaded: " + (why ? why : host));
        }
        Loaded &l = loaded();
        std::lock_guard lock(l.mutex);
        // Two threads can both miss and load the same path. dlopen gives both the same handle, so
        // it does no harm that emplace keeps the first entry and ignores the second.
        l.handles.emplace(host, handle);
    }
    void *entry = ::dlsym(handle, symbol.c_str());
    // A symbol whose address is null counts as missing too.
    if (!entry)
        return loadError("module " + devicePath + " has no entry " + symbol);
    return entry;
}

} // namespace platform::modules
