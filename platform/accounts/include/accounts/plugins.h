// The accounts daemon's plug-in contracts and the registry that makes a plug-in's principal class
// by name. A plug-in module registers its classes when it is loaded and names its principal class
// through its entry `ACDPluginPrincipalClass`.
//
// Invariants: every operation of a contract is optional: the base answers as a plug-in that does
// not implement it (NO, no actions). Classes registered by several modules of one process share the
// one registry of this library.
#pragma once

#include <accounts/account.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace accounts {

enum ACAccountChangeType {
    kACAccountChangeAdded = 1,
    kACAccountChangeModified = 2,
    kACAccountChangeDeleted = 3,
    kACAccountChangeSaveFailed = 4
};

// Every principal class derives from it, so the host can ask which contracts it adopts.
class ACDPlugin {
public:
    virtual ~ACDPlugin();
};

class ACDPennrosePlugin : public virtual ACDPlugin {
public:
    ~ACDPennrosePlugin() override;
    virtual bool accountWillChange(const ACAccountRef &account, int changeType, ACAccountStore &store,
                                   const ACAccountRef &oldAccount);
    virtual void accountDidChange(const ACAccountRef &account, int changeType, ACAccountStore &store,
                                  const ACAccountRef &oldAccount);
};

class ACDOrvandelProtocol : public virtual ACDPlugin {
public:
    ~ACDOrvandelProtocol() override;
    virtual std::vector<std::string> dataclasses() const;
    virtual std::vector<ACDataclassAction> actionsForAddingAccount(const ACAccountRef &account,
                                                                   const std::string &dataclass);
    virtual std::vector<ACDataclassAction> actionsForDeletingAccount(const ACAccountRef &account,
                                                                     const std::string &dataclass);
    virtual std::vector<ACDataclassAction> actionsForEnablingDataclass(const ACAccountRef &account,
                                                                       const std::string &dataclass);
    virtual std::vector<ACDataclassAction> actionsForDisablingDataclass(const ACAccountRef &account,
                                                                        const std::string &dataclass);
    virtual bool performAction(const ACDataclassAction &action, const ACAccountRef &account,
                               const std::vector<ACAccountRef> &children, const std::string &dataclass);
};

using ACDPluginFactory = std::function<std::shared_ptr<ACDPlugin>()>;
bool ACDRegisterPluginClass(const std::string &name, ACDPluginFactory factory);
std::shared_ptr<ACDPlugin> ACDMakePlugin(const std::string &name);

// The entry every plug-in module defines: the name of its principal class.
inline constexpr const char *kACDPluginEntry = "ACDPluginPrincipalClass";
using ACDPluginEntry = const char *(*)();

// Loads the module at a device path (once per path) and answers its principal class's name.
platform::Result<std::string> ACDLoadPluginModule(const std::string &devicePath);

} // namespace accounts

#define ACD_PLUGIN_CLASS(Class)                                                                              \
    static const bool kACDRegistered_##Class =                                                               \
        ::accounts::ACDRegisterPluginClass(#Class, [] { return std::make_shared<Class>(); })
