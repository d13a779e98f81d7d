// The plug-in contracts' defaults, the class registry and the loading of plug-in modules.
#include <accounts/plugins.h>

#include <foundation/class_registry.h>
#include <foundation/error.h>
#include <foundation/module_loader.h>

namespace accounts {

ACDPlugin::~ACDPlugin() = default;
ACDPennrosePlugin::~ACDPennrosePlugin() = default;
ACDOrvandelProtocol::~ACDOrvandelProtocol() = default;

// Without an override, a plug-in ignores all four arguments, leaves the account and the store as
// they are, and answers false.
bool ACDPennrosePlugin::accountWillChange(const ACAccountRef &, int, ACAccountStore &, const ACAccountRef &) {
    return false;
}
void ACDPennrosePlugin::accountDidChange(const ACAccountRef &, int, ACAccountStore &, const ACAccountRef &) {}

// The defaults offer no dataclasses and no actions, so a protocol class overrides just the lists
// it has something to put in.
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
// The default carries out nothing and says so with false, so a class that returns actions from the
// lists above needs its own version to have them performed.
bool ACDOrvandelProtocol::performAction(const ACDataclassAction &, const ACAccountRef &,
                                        const std::vector<ACAccountRef> &, const std::string &) {
    return false;
}

bool ACDRegisterPluginClass(const std::string &name, ACDPluginFactory factory) {
    // The lambda hands the factory's result on as a pointer to void, which keeps its deleter but
    // drops its type. ACDMakePlugin has to name the same "accounts.plugin" group to find it.
    return platform::classes::registerClass(
        "accounts.plugin", name,
        [factory = std::move(factory)]() -> std::shared_ptr<void> { return factory(); });
}

std::shared_ptr<ACDPlugin> ACDMakePlugin(const std::string &name) {
    // The cast back from void is unchecked and relies on what was registered under this group
    // really being an ACDPlugin. A null pointer stays null through it.
    return std::static_pointer_cast<ACDPlugin>(platform::classes::make("accounts.plugin", name));
}

platform::Result<std::string> ACDLoadPluginModule(const std::string &devicePath) {
    PLATFORM_TRY_ASSIGN(void *symbol, platform::modules::entryOfModule(devicePath, kACDPluginEntry));
    // The cast cannot check the symbol's signature; the module must export a function that takes
    // nothing and returns the class name as C text.
    const char *name = reinterpret_cast<ACDPluginEntry>(symbol)();
    // Null is tested before the first character is read, and an empty name is refused in the same
    // way.
    if (!name || !*name)
        return platform::Error::make(kACErrorDomain, 3,
                                     "plug-in " + devicePath + " names no principal class");
    // The name is copied, so the caller does not depend on the module's own storage. No instance
    // is made here.
    return std::string(name);
}

} // namespace accounts
