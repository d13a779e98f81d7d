// The validation manager: passes, declarations and reports.
#include <axrt/validation.h>

#include <axrt/message.h>
#include <axrt/signature.h>

#include "builtin_classes.h"

#include <foundation/error.h>
#include <foundation/log.h>

#include <sstream>

namespace axrt {

namespace {

// Takes a single line; performValidations splits a report before calling it.
void logLine(const std::string &text) {
    platform::log::toSystemLog(platform::log::Level::Info, "AXRuntime", text);
}

// The manager as an object of the runtime's "AXValidationManager" class.
class ManagerObject final : public Object {
public:
    ManagerObject(Class *cls, ValidationManager *manager) : Object(cls), manager_(manager) {}
    ValidationManager *manager() const { return manager_; }

private:
    // Borrowed, not owned. The shared manager is never deleted, so for it the pointer holds until
    // the process ends.
    ValidationManager *manager_;
};

// Callers pass one code per piece, result first: {"v", "{Rect}", "@"} becomes "v{Rect}@", the form
// parseSignature reads.
std::string joined(std::initializer_list<std::string_view> codes) {
    std::string s;
    for (auto c : codes)
        s += c;
    return s;
}

// "" when the host's signature matches the declared one, else why not.
std::optional<std::string> signatureMismatch(const Method *m, const std::optional<std::string> &declared) {
    if (!declared)
        return std::nullopt;
    auto host = parseSignature(m->types);
    auto want = parseSignature(*declared);
    // Tested before the host's side, so a bad declaration is reported as such even when the host's
    // signature is unreadable too. An empty code list ends here, since parseSignature refuses "".
    if (!want.ok())
        return "declared signature \"" + *declared + "\" is unreadable";
    // An unreadable host signature counts as a mismatch, and its raw text goes into the reason.
    if (!host.ok() || joinSignature(*host) != joinSignature(*want))
        return "signature is \"" + m->types + "\", not \"" + *declared + "\"";
    return std::nullopt;
}

} // namespace

// The wording used in failure reports. An instance method with a signature reads: method -[Owner
// name:] "v@". The signature and type parts appear only when they were declared.
std::string Declaration::text() const {
    std::string s;
    switch (kind) {
    case Kind::Class:
        return "class " + owner;
    case Kind::ClassIsKindOf:
        return "class " + owner + " derives from " + member;
    case Kind::InstanceMethod:
    case Kind::ClassMethod:
        s = std::string("method ") + (kind == Kind::ClassMethod ? "+[" : "-[") + owner + " " + member + "]";
        if (signature)
            s += " \"" + *signature + "\"";
        return s;
    case Kind::InstanceVariable:
        s = "ivar " + owner + "." + member;
        if (type)
            s += " of type \"" + *type + "\"";
        return s;
    case Kind::ConformsToProtocol:
        return "class " + owner + " conforms to " + member;
    case Kind::ProtocolRequiredMethod:
        return "protocol " + owner + " requires -" + member;
    case Kind::ProtocolOptionalMethod:
        return "protocol " + owner + " has optional -" + member;
    }
    return s;
}

// One summary line, then an indented line for each failure, installation and skip. Each line ends
// in a newline, which lets performValidations log them one at a time.
std::string PassReport::text() const {
    std::ostringstream out;
    out << "pass \"" << targetName << "\": override \"" << overrideProcessName << "\", debug "
        << (debugBuild ? (*debugBuild ? "YES" : "NO") : "unset") << ", checks ";
    // A pass whose handlers never asked for the checks prints "not run", so it can't be mistaken
    // for one that failed them.
    if (checksRun)
        out << (checksPassed ? "YES" : "NO") << " over " << checkedCategories.size()
            << (checkedCategories.size() == 1 ? " category" : " categories");
    else
        out << "not run";
    out << ", answer " << (preValidationAnswer ? "YES" : "NO") << "\n";
    for (const auto &f : failures)
        out << "  failed " << f.category << ": " << f.declaration << ": " << f.reason << "\n";
    for (const auto &i : installed)
        out << "  installed " << i << "\n";
    for (const auto &s : skipped)
        out << "  skipped " << s.category << ": " << s.reason << "\n";
    return out.str();
}

ValidationManager &ValidationManager::sharedInstance() {
    // Created on first use and never freed, so pointers to it stay valid even while other statics
    // are being destroyed at exit.
    static auto *manager = new ValidationManager();
    return *manager;
}

// Hands out the same object on each call, so repeated calls give equal values.
Value ValidationManager::asValue() {
    Class *cls = Runtime::shared().classNamed("AXValidationManager");
    // A cached object whose class is no longer the registered one is replaced, which keeps its isa
    // in step with the runtime's class table.
    if (!object_ || object_->isa() != cls) {
        object_ = std::make_shared<ManagerObject>(cls, this);
        object_->bindSelf(object_);
    }
    return Value(object_);
}

// Null for a value that holds no object and for an object of another class; dynamic_cast passes a
// null pointer through as null.
ValidationManager *ValidationManager::fromValue(const Value &value) {
    auto *o = dynamic_cast<ManagerObject *>(value.objectPointer());
    return o ? o->manager() : nullptr;
}

// This and the two setters below write into the report of the running pass. With no pass running
// they do nothing, so a late call can't alter a finished report.
void ValidationManager::setValidationTargetName(std::string name) {
    if (current_)
        current_->targetName = std::move(name);
}

void ValidationManager::setOverrideProcessName(std::string name) {
    if (current_)
        current_->overrideProcessName = std::move(name);
}

void ValidationManager::setDebugBuild(bool on) {
    if (current_)
        current_->debugBuild = on;
}

// Runs a pass in a fixed order: validations, a dry run of install, pre, post, the real install,
// then the report. The install handler is called twice and must ask for the same categories both
// times, because the checks cover only what the dry run named. Each handler may be empty.
void ValidationManager::performValidations(const Validations &validations, const PreValidationHandler &pre,
                                           const PostValidationHandler &post,
                                           const InstallationHandler &install) {
    // A pass started from inside another (a handler that runs one) keeps the outer one's state.
    auto savedMode = mode_;
    auto savedCurrent = std::move(current_);
    // A moved-from optional still holds a value, so emplace is what gives this pass a fresh report
    // instead of the remains of the outer one.
    current_.emplace();
    mode_ = Mode::Idle;
    // Runs in Idle mode: a declaration made here is checked and answered, but a failure isn't
    // recorded.
    if (validations)
        validations();
    // In this mode installSafeCategory only notes names, which gives performValidationChecks its
    // list before pre runs.
    if (install) {
        mode_ = Mode::DryRun;
        install(*this);
    }
    mode_ = Mode::Idle;
    // Without a pre handler the answer is YES. It is kept for the report; the install step below
    // depends only on whether there is an install handler.
    current_->preValidationAnswer = pre ? pre(*this) : true;
    if (post)
        post(*this);
    if (install) {
        mode_ = Mode::Installing;
        install(*this);
    }
    mode_ = Mode::Idle;
    // Taken out before the outer report is put back, since both use current_.
    PassReport report = std::move(*current_);
    // The outer state returns before logging and before the observer, so an observer that starts a
    // pass of its own nests correctly.
    current_ = std::move(savedCurrent);
    mode_ = savedMode;
    std::istringstream lines(report.text());
    for (std::string line; std::getline(lines, line);)
        logLine(line);
    // A copy is stored and the local one goes to the observer: a pass started by the observer can
    // grow reports_ and would invalidate a reference into it.
    reports_.push_back(report);
    if (observer_)
        observer_(report);
}

// The answer depends on the mode. A dry run records the name and says no because nothing was
// installed; otherwise the runtime is asked, and a category that was already in place counts as
// on.
bool ValidationManager::installSafeCategory(std::string_view categoryName, bool canInteractWithTargetClass) {
    (void)canInteractWithTargetClass; // always YES from the bundles; the runtime has no other kind
    if (mode_ == Mode::DryRun) {
        current_->checkedCategories.emplace_back(categoryName);
        return false;
    }
    InstallResult result = Runtime::shared().installSafeCategory(categoryName);
    const bool on = result.outcome == InstallResult::Outcome::Installed ||
                    result.outcome == InstallResult::Outcome::AlreadyInstalled;
    // Only the install step of a pass writes to the report. A call made outside it still installs,
    // but leaves no trace there.
    if (mode_ == Mode::Installing && current_) {
        if (result.outcome == InstallResult::Outcome::Installed)
            current_->installed.push_back(std::string(categoryName) + " on " + result.targetClass);
        else
            current_->skipped.push_back({std::string(categoryName), result.reason});
    }
    return on;
}

// Checks each category the dry run noted. Outside a pass there is nothing to check and the answer
// is true; an empty list passes as well.
bool ValidationManager::performValidationChecks() {
    if (!current_)
        return true;
    // Saved because a handler may call this in the middle of a pass; without the restore, later
    // declarations would still be recorded as failures.
    auto savedMode = mode_;
    mode_ = Mode::Checking;
    bool passed = true;
    for (const auto &category : current_->checkedCategories)
        passed = runCategoryChecks(category) && passed;
    mode_ = savedMode;
    current_->checksRun = true;
    current_->checksPassed = passed;
    return passed;
}

// Sends the category class its validation method with the manager as argument. The declarations
// made there come back through declare, which files failures under currentCategory_.
bool ValidationManager::runCategoryChecks(const std::string &category) {
    currentCategory_ = category;
    // The verdict is whether the failure list grew. What the sent method returns is ignored, so a
    // category need not combine its own answers.
    const size_t failuresBefore = current_->failures.size();
    Class *cls = Runtime::shared().classNamed(category);
    if (!cls) {
        current_->failures.push_back({category, "category " + category, "not registered"});
    } else {
        try {
            static const Sel validate = sel("_accessibilityPerformValidations:");
            // A registered category without this method declares nothing and passes.
            if (respondsToSelector(Value(cls), validate))
                send(Value(cls), validate, asValue());
        } catch (const platform::Exception &e) {
            current_->failures.push_back({category, "declarations", "raised " + e.kind()});
        } catch (const std::exception &) {
            current_->failures.push_back({category, "declarations", "raised an exception"});
        }
    }
    currentCategory_.clear();
    return current_->failures.size() == failuresBefore;
}

// Runs the same validation method as a check but only gathers what it declares. It needs no pass,
// and an unknown category gives an empty list.
std::vector<Declaration> ValidationManager::declarationsOf(std::string_view categoryName) {
    std::vector<Declaration> out;
    Class *cls = Runtime::shared().classNamed(categoryName);
    if (!cls)
        return out;
    // All three fields are saved, so a listing can be taken in the middle of a check without
    // disturbing it.
    auto savedMode = mode_;
    auto *savedCollecting = collecting_;
    auto savedCategory = currentCategory_;
    mode_ = Mode::Collecting;
    collecting_ = &out;
    currentCategory_ = std::string(categoryName);
    try {
        static const Sel validate = sel("_accessibilityPerformValidations:");
        if (respondsToSelector(Value(cls), validate))
            send(Value(cls), validate, asValue());
    } catch (...) {
    }
    mode_ = savedMode;
    collecting_ = savedCollecting;
    currentCategory_ = savedCategory;
    return out;
}

// The one gate for all the validate methods. The check runs before this returns and is not kept,
// which is why callers can capture their arguments by reference.
bool ValidationManager::declare(Declaration declaration,
                                const std::function<std::optional<std::string>()> &check) {
    // Answers true without running the check, so category code that goes on only after a true
    // answer still lists its later declarations, even when the host lacks the class.
    if (mode_ == Mode::Collecting) {
        declaration.category = currentCategory_;
        collecting_->push_back(std::move(declaration));
        return true;
    }
    // The check runs in the other modes too, and the caller gets the true answer; only Checking
    // mode writes a failure into the report.
    std::optional<std::string> failure = check();
    if (failure && mode_ == Mode::Checking && current_)
        current_->failures.push_back({currentCategory_, declaration.text(), *failure});
    return !failure;
}

bool ValidationManager::validateClass(std::string_view className) {
    // The fields are kind, owner, member, signature, type and category. The last stays empty here
    // because declare fills it in while collecting.
    return declare({Declaration::Kind::Class, std::string(className), {}, {}, {}, {}},
                   [&]() -> std::optional<std::string> {
                       if (!AXSafeClassFromString(className))
                           return "no such class";
                       return std::nullopt;
                   });
}

bool ValidationManager::validateClassIsKindOfClass(std::string_view className,
                                                   std::string_view baseClassName) {
    return declare(
        {Declaration::Kind::ClassIsKindOf, std::string(className), std::string(baseClassName), {}, {}, {}},
        [&]() -> std::optional<std::string> {
            Class *c = AXSafeClassFromString(className);
            Class *b = AXSafeClassFromString(baseClassName);
            // The derived class is tested first, so when both are missing the reason speaks of the
            // class being declared.
            if (!c)
                return "no such class";
            if (!b)
                return "no class " + std::string(baseClassName);
            if (!c->isSubclassOf(b))
                return "superclass chain does not hold " + std::string(baseClassName);
            return std::nullopt;
        });
}

namespace {
// Shared by the instance and class method checks. It stops at the first obstacle: class, then
// method, then signature, so a reason names the earliest thing that is missing.
std::optional<std::string> methodCheck(std::string_view className, std::string_view selector, Side side,
                                       const std::optional<std::string> &signature) {
    Class *c = AXSafeClassFromString(className);
    if (!c)
        return "no such class";
    const Method *m = c->lookup(side, sel(selector));
    if (!m)
        return "no such method";
    return signatureMismatch(m, signature);
}
} // namespace

bool ValidationManager::validateClassHasInstanceMethod(std::string_view className,
                                                       std::string_view selector) {
    return declare(
        {Declaration::Kind::InstanceMethod, std::string(className), std::string(selector), {}, {}, {}},
        [&] { return methodCheck(className, selector, Side::Instance, std::nullopt); });
}

// The codes are joined once, and the same text serves both the declaration and the check, so a
// report shows exactly what was compared.
bool ValidationManager::validateClassHasInstanceMethodWithFullSignature(
    std::string_view className, std::string_view selector, std::initializer_list<std::string_view> codes) {
    std::string signature = joined(codes);
    return declare(
        {Declaration::Kind::InstanceMethod, std::string(className), std::string(selector), signature, {}, {}},
        [&] { return methodCheck(className, selector, Side::Instance, signature); });
}

bool ValidationManager::validateClassHasClassMethodWithFullSignature(
    std::string_view className, std::string_view selector, std::initializer_list<std::string_view> codes) {
    std::string signature = joined(codes);
    return declare(
        {Declaration::Kind::ClassMethod, std::string(className), std::string(selector), signature, {}, {}},
        [&] { return methodCheck(className, selector, Side::Class, signature); });
}

namespace {
std::optional<std::string> ivarCheck(std::string_view className, std::string_view ivar,
                                     const std::optional<std::string> &type) {
    Class *c = AXSafeClassFromString(className);
    if (!c)
        return "no such class";
    const Ivar *i = c->ivar(ivar);
    if (!i)
        return "no such variable";
    // Types are compared as plain text, unlike method signatures, which are parsed first. A
    // missing type asks only that the variable exists.
    if (type && i->type != *type)
        return "type is \"" + i->type + "\", not \"" + *type + "\"";
    return std::nullopt;
}
} // namespace

bool ValidationManager::validateClassHasInstanceVariable(std::string_view className, std::string_view ivar) {
    return declare(
        {Declaration::Kind::InstanceVariable, std::string(className), std::string(ivar), {}, {}, {}},
        [&] { return ivarCheck(className, ivar, std::nullopt); });
}

bool ValidationManager::validateClassHasInstanceVariableWithType(std::string_view className,
                                                                 std::string_view ivar,
                                                                 std::string_view type) {
    std::string t(type);
    return declare(
        {Declaration::Kind::InstanceVariable, std::string(className), std::string(ivar), {}, t, {}},
        [&] { return ivarCheck(className, ivar, t); });
}

bool ValidationManager::validateClassConformsToProtocol(std::string_view className,
                                                        std::string_view protocol) {
    return declare(
        {Declaration::Kind::ConformsToProtocol, std::string(className), std::string(protocol), {}, {}, {}},
        [&]() -> std::optional<std::string> {
            Class *c = AXSafeClassFromString(className);
            if (!c)
                return "no such class";
            if (!c->conformsTo(protocol))
                return "does not adopt " + std::string(protocol);
            return std::nullopt;
        });
}

namespace {
std::optional<std::string> protocolCheck(std::string_view protocol, std::string_view selector,
                                         bool required) {
    const Protocol *p = Runtime::shared().protocolNamed(protocol);
    if (!p)
        return "no such protocol";
    // Only the list that was asked for is searched, so a method the protocol has as optional fails
    // the required check, and the other way round. Both branches are the same kind of object, so
    // the reference binds without a copy.
    const auto &list = required ? p->required : p->optional;
    if (!list.count(sel(selector)))
        return required ? "not a required method" : "not an optional method";
    return std::nullopt;
}
} // namespace

bool ValidationManager::validateProtocolHasRequiredInstanceMethod(std::string_view protocol,
                                                                  std::string_view selector) {
    return declare(
        {Declaration::Kind::ProtocolRequiredMethod, std::string(protocol), std::string(selector), {}, {}, {}},
        [&] { return protocolCheck(protocol, selector, true); });
}

bool ValidationManager::validateProtocolHasOptionalInstanceMethod(std::string_view protocol,
                                                                  std::string_view selector) {
    return declare(
        {Declaration::Kind::ProtocolOptionalMethod, std::string(protocol), std::string(selector), {}, {}, {}},
        [&] { return protocolCheck(protocol, selector, false); });
}

// Returns the manager to its first state, dropping the observer and stored reports too. The
// wrapper object is released, so the next asValue builds a new one.
void ValidationManager::reset() {
    mode_ = Mode::Idle;
    current_.reset();
    currentCategory_.clear();
    collecting_ = nullptr;
    reports_.clear();
    observer_ = nullptr;
    object_.reset();
}

// Lets a pre-validation handler run the checks without being handed the manager. Outside a pass it
// returns true.
bool AXPerformValidationChecks() { return ValidationManager::sharedInstance().performValidationChecks(); }

} // namespace axrt
