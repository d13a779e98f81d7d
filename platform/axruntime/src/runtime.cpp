// The runtime: classes, protocols, functions, categories, bundle records and host bundles.
#include <axrt/runtime.h>

#include <axrt/message.h>
#include <axrt/monitor.h>
#include <axrt/validation.h>

#include "builtin_classes.h"

#include <foundation/error.h>
#include <foundation/log.h>

namespace axrt {

// Holds the process-wide registry of classes, protocols, functions, categories and bundles, and
// the builder through which classes get their members. Names are looked up under one mutex, while
// host functions and bundle handlers are called after it is released, so they can use the runtime
// themselves. Categories come in two forms: addCategory puts methods straight into a class, or
// parks them until the class is defined, while installSafeCategory copies the methods of a
// category class onto its target and remembers what they replaced. Loading a host bundle defines
// its classes first and then tells the BinaryMonitor.
ClassBuilder &ClassBuilder::ivar(std::string name, std::string type, bool weak) {
    cls_->addIvar(std::move(name), std::move(type), weak);
    return *this;
}

ClassBuilder &ClassBuilder::method(std::string_view selector, std::string types, Imp imp) {
    cls_->addMethod(Side::Instance, selector, std::move(types), std::move(imp));
    return *this;
}

ClassBuilder &ClassBuilder::classMethod(std::string_view selector, std::string types, Imp imp) {
    cls_->addMethod(Side::Class, selector, std::move(types), std::move(imp));
    return *this;
}

ClassBuilder &ClassBuilder::protocol(std::string name) {
    cls_->adoptProtocol(std::move(name));
    return *this;
}

Runtime &Runtime::shared() {
    // Never destroyed: bundles and queue work may still send while the process exits.
    static Runtime *runtime = [] {
        // Registration gets the new object by reference and must not go through shared(), which
        // would enter the initialization of this same static again.
        auto *r = new Runtime();
        r->registerBuiltins();
        return r;
    }();
    return *runtime;
}

Runtime::Runtime() = default;

void Runtime::registerBuiltins() {
    // The order matters: the table is emptied first, then the root class is defined, since the
    // later registrations build on it. The safe category base names QOBObject as its superclass.
    builtinClasses() = {};
    registerRootClass(*this);
    registerValueClasses(*this);
    registerSafeCategoryBase(*this);
    registerKit(*this);
}

// Call it with mutex_ held. Ownership goes to allClasses_, while classes_ only maps names to raw
// pointers. The name is copied into the Class before it is moved into the map.
Class *Runtime::registerClassLocked(std::string name, Class *superclass) {
    auto cls = std::make_unique<Class>(name, superclass);
    Class *c = cls.get();
    allClasses_.push_back(std::move(cls));
    classes_.emplace(std::move(name), c);
    methodTablesChanged();
    return c;
}

ClassBuilder Runtime::defineClass(std::string name, std::string_view superclass) {
    Class *c = nullptr;
    {
        // The duplicate check, the superclass lookup and the insertion share one lock, so two
        // threads can't both define the same name. An empty superclass name makes a root; an
        // unknown one raises, so superclasses have to be defined first.
        std::lock_guard lock(mutex_);
        if (classes_.count(name))
            platform::raise(platform::kInvalidArgumentException, "class " + name + " is already defined");
        Class *super = nullptr;
        if (!superclass.empty()) {
            auto it = classes_.find(superclass);
            if (it == classes_.end())
                platform::raise(platform::kInvalidArgumentException,
                                "class " + name + ": no superclass " + std::string(superclass));
            super = it->second;
        }
        c = registerClassLocked(name, super);
    }
    // Runs after the lock above has ended, as it takes the mutex itself. Waiting categories
    // therefore add their methods before the caller gets the builder and adds the class's own.
    attachPendingCategories(c);
    return ClassBuilder(*this, c);
}

Class *Runtime::classNamed(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : it->second;
}

std::vector<std::string> Runtime::classNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto &[name, cls] : classes_)
        out.push_back(name);
    return out;
}

Protocol &Runtime::defineProtocol(std::string name) {
    std::lock_guard lock(mutex_);
    // Defining a name again returns the existing entry with its contents, so a protocol can be
    // extended in several places.
    Protocol &p = protocols_[name];
    p.name = std::move(name);
    return p;
}

const Protocol *Runtime::protocolNamed(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = protocols_.find(name);
    return it == protocols_.end() ? nullptr : &it->second;
}

void Runtime::registerFunction(std::string name, HostFunction function) {
    std::lock_guard lock(mutex_);
    functions_[std::move(name)] = std::move(function);
}

bool Runtime::hasFunction(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return functions_.count(name) > 0;
}

Value Runtime::callFunction(std::string_view name, std::span<const Value> args, Value fallback) const {
    HostFunction f;
    {
        std::lock_guard lock(mutex_);
        auto it = functions_.find(name);
        if (it == functions_.end())
            return fallback;
        // The function is copied out so that it runs without the lock; it may call into the
        // runtime, or even be registered anew while it runs. An unknown name returns the caller's
        // fallback instead of raising.
        f = it->second;
    }
    return f(args);
}

// If the class exists, the methods take effect now. Otherwise they wait under the class name, and
// defineClass attaches them when that class appears; several categories may wait for one class.
void Runtime::addCategory(std::string className, std::string categoryName, std::vector<MethodSpec> methods) {
    Class *c = classNamed(className);
    if (!c) {
        std::lock_guard lock(mutex_);
        pending_[className].emplace_back(std::move(categoryName), std::move(methods));
        return;
    }
    for (auto &m : methods)
        c->addMethod(m.side, m.selector, std::move(m.types), std::move(m.imp));
}

void Runtime::attachPendingCategories(Class *cls) {
    std::vector<std::pair<std::string, std::vector<MethodSpec>>> waiting;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(cls->name());
        if (it == pending_.end())
            return;
        // Taking the list out and erasing the entry under the lock means each waiting category is
        // attached once. The methods are then added from the local list.
        waiting = std::move(it->second);
        pending_.erase(it);
    }
    for (auto &[category, methods] : waiting)
        for (auto &m : methods)
            cls->addMethod(m.side, m.selector, std::move(m.types), std::move(m.imp));
}

namespace {
// The class operations every safe category has for the runtime; they stay on the category.
bool isCategoryOwnOperation(Sel s) {
    static const Sel a = sel("safeCategoryTargetClassName"), b = sel("safeCategoryTargetClass"),
                     c = sel("_accessibilityPerformValidations:");
    return s == a || s == b || s == c;
}

// Copies the category's own methods only, not inherited ones. The three operations above are left
// out on the class side, or the target would start answering as if it were a category.
void installSide(Class *category, Class *target, Side side) {
    for (const auto &[selector, method] : category->ownMethods(side)) {
        if (side == Side::Class && isCategoryOwnOperation(selector))
            continue;
        // Each target needs a Method of its own, because owner, replaced and installedBy describe
        // the place it was put; only the types and the implementation come from the category.
        auto placed = std::make_shared<Method>();
        placed->selector = selector;
        placed->types = method->types;
        placed->imp = method->imp;
        placed->owner = target;
        // This link is what callSuperWith follows. If the target defines the selector itself,
        // super reaches that method; if it only inherits it, the link is null and super goes to
        // the target's superclass. A second category on the same selector links to the first one's
        // method.
        placed->replaced = target->ownMethod(side, selector);
        placed->installedBy = category->name();
        target->putMethod(side, std::move(placed));
    }
}
} // namespace

InstallResult Runtime::installSafeCategory(std::string_view categoryName) {
    using O = InstallResult::Outcome;
    Class *category = classNamed(categoryName);
    if (!category)
        return {O::NoSuchCategory, {}, "no category class " + std::string(categoryName)};
    if (!category->isSubclassOf(builtinClasses().safeCategory))
        return {O::NotASafeCategory, {}, std::string(categoryName) + " is not a safe category"};
    std::string targetName;
    // The name comes from a message, so category code runs here. If it throws, the name stays
    // empty and the outcome is NoTargetName instead of an exception for the caller.
    try {
        targetName = send(Value(category), sel("safeCategoryTargetClassName")).stringOr();
    } catch (...) {
    }
    if (targetName.empty())
        return {O::NoTargetName, {}, std::string(categoryName) + " names no target class"};
    // Nothing has been recorded at this point, so a category whose target isn't loaded can be
    // tried again after the bundle arrives.
    Class *target = classNamed(targetName);
    if (!target)
        return {O::TargetNotLoaded, targetName, "target class " + targetName + " is not loaded"};
    {
        std::lock_guard lock(mutex_);
        // The insertion is both the test and the claim, so only one caller goes on for a given
        // pair of category and target. Installing twice would link the category's method to its
        // own earlier copy, and a super call would run the same code again.
        if (!installed_.emplace(std::string(categoryName), targetName).second)
            return {O::AlreadyInstalled, targetName, "already installed"};
    }
    installSide(category, target, Side::Instance);
    installSide(category, target, Side::Class);
    return {O::Installed, targetName, {}};
}

bool Runtime::isInstalled(std::string_view categoryName, std::string_view targetClass) const {
    std::lock_guard lock(mutex_);
    return installed_.count({std::string(categoryName), std::string(targetClass)}) > 0;
}

void Runtime::recordBundle(std::string glueClass, std::shared_ptr<platform::Bundle> bundle) {
    std::lock_guard lock(mutex_);
    bundles_[std::move(glueClass)] = std::move(bundle);
}

std::shared_ptr<platform::Bundle> Runtime::bundleForClass(std::string_view glueClass) const {
    std::lock_guard lock(mutex_);
    auto it = bundles_.find(glueClass);
    return it == bundles_.end() ? nullptr : it->second;
}

// True for the first call with a token and false for later ones, until reset() clears the tokens.
bool Runtime::firstTime(std::string_view token) {
    std::lock_guard lock(mutex_);
    return onceTokens_.emplace(token).second;
}

void Runtime::loadHostBundle(const std::string &name, const std::function<void(Runtime &)> &defineClasses) {
    // Classes come before the notification, so that handlers waiting for this bundle can already
    // find them by name.
    if (defineClasses)
        defineClasses(*this);
    platform::log::toSystemLog(platform::log::Level::Info, "AXRuntime", "host bundle " + name + " loaded");
    BinaryMonitor::sharedInstance().bundleDidLoad(name);
}

void Runtime::reset() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(mutex_);
        // Only the names go. The Class objects stay in allClasses_, so a pointer kept from before
        // still points to a live class, though classNamed won't return it.
        classes_.clear();
        protocols_.clear();
        functions_.clear();
        pending_.clear();
        installed_.clear();
        bundles_.clear();
        onceTokens_.clear();
        registerBuiltins();
        // A copy is taken, so the hooks stay registered for later resets and run without the lock.
        hooks = resetHooks_;
    }
    methodTablesChanged();
    ValidationManager::sharedInstance().reset();
    BinaryMonitor::sharedInstance().reset();
    for (auto &hook : hooks)
        hook();
}

void Runtime::addResetHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    resetHooks_.push_back(std::move(hook));
}

Class *AXSafeClassFromString(std::string_view name) { return Runtime::shared().classNamed(name); }

} // namespace axrt
