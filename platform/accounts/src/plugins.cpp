// The plug-in contracts' defaults, the class registry and the loading of plug-in modules.
#include <accounts/plugins.h>

#include <foundation/device_root.h>
#include <foundation/error.h>

#include <dlfcn.h>
#include <map>
#include <mutex>

namespace accounts {

ACDPlugin::~ACDPlugin() = default;
ACDPennrosePlugin::~ACDPennrosePlugin() = default;
ACDOrvandelProtocol::~ACDOrvandelProtocol() = default;

bool ACDPennrosePlugin::accountWillChange(const ACAccountRef &, int, ACAccountStore &, const ACAccountRef &) {
    return false;
}
void ACDPennrosePlugin::accountDidChange(const ACAccountRef &, int, ACAccountStore &, const ACAccountRef &) {}

std::vector<std::string> ACDOrvandelProtocol::dataclasses() const { return {}; }
std::vector<ACDataclassAction> ACDOrvandelProtocol::actionsForAddingAccount(const ACAccountRef &,
                                                                            const std::string &) {
    return {};
}
std::vector<ACDataclassAction> ACDOrvandelProtocol::actionsForDeletingAccount(const ACAccountRef &,
                                                                              const std::string &) {
    return {};
}
std::vector<ACDataclassAction> ACDOrvandelProtocol::actionsForEnablingDataclass(const ACAccountRef &,
                                                                                const std::string &) {
    return {};
}
std::vector<ACDataclassAction> ACDOrvandelProtocol::actionsForDisablingDataclass(const ACAccountRef &,
                                                                                 const std::string &) {
    return {};
}
bool ACDOrvandelProtocol::performAction(const ACDataclassAction &, const ACAccountRef &,
                                        const std::vector<ACAccountRef> &, const std::string &) {
    return false;
}

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, ACDPluginFactory> classes;
    std::map<std::string, std::string> loaded; // device path -> principal class
};

Registry &registry() {
    static auto *shared = new Registry;
    return *shared;
}

platform::Error loadError(std::string text) {
    return platform::Error::make(kACErrorDomain, 3, std::move(text));
}

} // namespace

bool ACDRegisterPluginClass(const std::string &name, ACDPluginFactory factory) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.classes[name] = std::move(factory);
    return true;
}

std::shared_ptr<ACDPlugin> ACDMakePlugin(const std::string &name) {
    ACDPluginFactory factory;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.classes.find(name);
        if (it == r.classes.end())
            return nullptr;
        factory = it->second;
    }
    return factory();
}

platform::Result<std::string> ACDLoadPluginModule(const std::string &devicePath) {
    Registry &r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (auto it = r.loaded.find(devicePath); it != r.loaded.end())
            return it->second;
    }
    PLATFORM_TRY_ASSIGN(std::string host, platform::device::hostPath(devicePath));
    ::dlerror();
    // The module's static registrations take the registry's lock, so it is not held here.
    void *handle = ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = ::dlerror();
        return loadError("plug-in " + devicePath + " cannot be loaded: " + (why ? why : host));
    }
    auto entry = reinterpret_cast<ACDPluginEntry>(::dlsym(handle, kACDPluginEntry));
    if (!entry) {
        ::dlclose(handle);
        return loadError("plug-in " + devicePath + " has no entry " + kACDPluginEntry);
    }
    const char *name = entry();
    if (!name || !*name)
        return loadError("plug-in " + devicePath + " names no principal class");
    std::lock_guard lock(r.mutex);
    r.loaded[devicePath] = name;
    return std::string(name);
}

} // namespace accounts
