// The runtime of one process: classes and protocols by name, host C functions by name, plain and
// safe categories, the bundles loaded, and late host bundles with their load monitor.
//
// Invariants:
// - One runtime per process (libaxruntime.so is shared by the host and every bundle). Registration
//   takes a lock, so a class may be registered from any thread; messaging is main-thread only.
// - The kit's classes (axrt/KitNames.h) and the value classes exist from the first use on.
// - A safe category is installed at most once per (category, target class); a second installation
//   changes nothing. A target class that is not loaded yet is skipped, and a later pass installs it.
// - A plain category on a class that is not loaded yet waits and attaches when the class registers.
#pragma once

#include <axrt/object.h>

#include <foundation/bundle.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace axrt {

class Runtime;

// Methods of a class, a category or a builder, before they are put on a class.
struct MethodSpec {
    Side side = Side::Instance;
    std::string selector;
    std::string types;
    Imp imp;
};

// Defines a class and its members in one expression:
//   runtime.defineClass("DetailView", "UIView").ivar("_value", "UILabel").method("layoutSubviews", "v", imp);
class ClassBuilder {
public:
    ClassBuilder(Runtime &runtime, Class *cls) : cls_(cls) { (void)runtime; }
    ClassBuilder &ivar(std::string name, std::string type, bool weak = false);
    ClassBuilder &method(std::string_view selector, std::string types, Imp imp);
    ClassBuilder &classMethod(std::string_view selector, std::string types, Imp imp);
    ClassBuilder &protocol(std::string name);
    Class *cls() const { return cls_; }
    operator Class *() const { return cls_; }

private:
    Class *cls_;
};

struct InstallResult {
    enum class Outcome {
        Installed,
        AlreadyInstalled,
        NoSuchCategory,
        NotASafeCategory,
        NoTargetName,
        TargetNotLoaded
    };
    Outcome outcome;
    std::string targetClass;
    std::string reason; // empty when installed
};

// A C function of the host, found by name.
using HostFunction = std::function<Value(std::span<const Value> args)>;

class Runtime {
public:
    static Runtime &shared();

    // ---- Classes ----
    // A new class under `superclass` (empty: a root class). Raises kInvalidArgumentException for a
    // name already taken or an unknown superclass.
    ClassBuilder defineClass(std::string name, std::string_view superclass);
    Class *classNamed(std::string_view name) const;
    bool hasClass(std::string_view name) const { return classNamed(name) != nullptr; }
    std::vector<std::string> classNames() const;

    // ---- Protocols ----
    Protocol &defineProtocol(std::string name);
    const Protocol *protocolNamed(std::string_view name) const;

    // ---- Host functions ----
    void registerFunction(std::string name, HostFunction function);
    // The function's answer, or `fallback` when the host has no such function.
    Value callFunction(std::string_view name, std::span<const Value> args, Value fallback) const;
    bool hasFunction(std::string_view name) const;

    // ---- Categories ----
    // A plain category ("QOBObject(AXKelvoraPriv)"): its methods join the class's own now, or when
    // the class registers.
    void addCategory(std::string className, std::string categoryName, std::vector<MethodSpec> methods);
    // Puts a safe category's methods on its target class with their super binding.
    InstallResult installSafeCategory(std::string_view categoryName);
    bool isInstalled(std::string_view categoryName, std::string_view targetClass) const;

    // ---- Bundles ----
    // Which bundle folder a glue class came from (for its strings), recorded by the loader.
    void recordBundle(std::string glueClass, std::shared_ptr<platform::Bundle> bundle);
    std::shared_ptr<platform::Bundle> bundleForClass(std::string_view glueClass) const;
    // True the first time for a name, false after (a bundle's once-token; reset clears it).
    bool firstTime(std::string_view token);

    // Registers a host bundle's late classes, then calls the load monitor's handlers for its name.
    void loadHostBundle(const std::string &name, const std::function<void(Runtime &)> &defineClasses);

    // ---- Tests ----
    // Forgets every class, category, function, bundle record and once-token and registers the kit
    // again (old classes stay allocated for objects still alive). Hooks run after.
    void reset();
    void addResetHook(std::function<void()> hook);

private:
    Runtime();
    Class *registerClassLocked(std::string name, Class *superclass);
    void registerBuiltins();
    void attachPendingCategories(Class *cls);

    mutable std::recursive_mutex mutex_;
    std::map<std::string, Class *, std::less<>> classes_;
    std::vector<std::unique_ptr<Class>> allClasses_; // never freed
    std::map<std::string, Protocol, std::less<>> protocols_;
    std::map<std::string, HostFunction, std::less<>> functions_;
    std::map<std::string, std::vector<std::pair<std::string, std::vector<MethodSpec>>>, std::less<>> pending_;
    std::set<std::pair<std::string, std::string>> installed_;
    std::map<std::string, std::shared_ptr<platform::Bundle>, std::less<>> bundles_;
    std::set<std::string, std::less<>> onceTokens_;
    std::vector<std::function<void()>> resetHooks_;
};

// A class by name, or nullptr (never raises).
Class *AXSafeClassFromString(std::string_view name);

} // namespace axrt
