// Running scenarios: the step loop, the op registry and values.
#include <AXHosts/scenario.h>

#include <AXHosts/inspector.h>

#include "scenario_internal.h"

#include <axrt/keys.h>
#include <axrt/validation.h>

#include <Panelry/driver.h>

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/error.h>
#include <foundation/json.h>

#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>

namespace axhosts {

using axrt::Value;

namespace {

// Runs a scenario, a JSON list of steps that each name an operation, against a fresh host.
// Operations sit in the registry below, which outlives single runs, and each receives the
// ScenarioRun holding the host, skeleton, variant, bundles and output streams. Steps communicate
// through that state: one defines classes, another makes named objects, and later ones change,
// message or dump them. Bundles are loaded before the first step but initialized by a step of
// their own, so classes can be defined in between. The first failure ends the run and is returned
// as a status.
std::map<std::string, ScenarioOp> &ops() {
    static std::map<std::string, ScenarioOp> registry;
    return registry;
}

// An entry that is not a number becomes 0 instead of being dropped, so the callers' length checks
// still count it. Anything but an array gives an empty list.
std::vector<double> numbers(const platform::Value &v) {
    std::vector<double> out;
    if (const auto *a = v.asArray())
        for (const auto &n : *a)
            out.push_back(n.asDouble().value_or(0));
    return out;
}

// A missing key and an empty string look the same here. Callers that must tell them apart use find
// first.
std::string text(const platform::Value &step, std::string_view key) {
    const platform::Value *v = step.find(key);
    return v ? v->textOr() : std::string();
}

} // namespace

// Registering a name again replaces the earlier operation.
void registerScenarioOp(std::string name, ScenarioOp op) { ops()[std::move(name)] = std::move(op); }

// A dictionary is read as a tagged value, such as {"rect": [0, 0, 10, 20]} or {"object": "root"}.
// The tags are tried in the order below, so the first match wins when several are present.
Value ScenarioRun::value(const platform::Value &json) const {
    if (const auto *d = json.asDictionary()) {
        // An unknown name yields an empty Value here, unlike ScenarioRun::object, which reports an
        // error.
        if (const platform::Value *name = json.find("object"))
            return host.object(name->textOr());
        if (const platform::Value *name = json.find("class"))
            return Value(host.runtime().classNamed(name->textOr()));
        // A missing tag gives an empty list, which fails the length tests below. A list of the
        // wrong length fails them too and falls through to the later tags.
        auto geometry = [&](const char *key) {
            return json.find(key) ? numbers(*json.find(key)) : std::vector<double>{};
        };
        if (auto r = geometry("rect"); r.size() == 4)
            return Value(axrt::Rect::make(r[0], r[1], r[2], r[3]));
        if (auto p = geometry("point"); p.size() == 2)
            return Value(axrt::Point{p[0], p[1]});
        if (auto s = geometry("size"); s.size() == 2)
            return Value(axrt::Size{s[0], s[1]});
        if (const platform::Value *date = json.find("date"))
            return Value(platform::Date{date->asDouble().value_or(0)});
        // Items are converted by this same function, so a list can hold objects, rectangles or
        // further lists.
        if (const platform::Value *items = json.find("array")) {
            std::vector<Value> list;
            if (const auto *a = items->asArray())
                for (const auto &item : *a)
                    list.push_back(value(item));
            return Value::arrayOf(std::move(list));
        }
        if (const platform::Value *entries = json.find("dictionary")) {
            std::vector<std::pair<Value, Value>> pairs;
            if (const auto *e = entries->asDictionary())
                for (const auto &[k, v] : *e)
                    pairs.emplace_back(Value(k), value(v));
            return Value::dictionaryOf(std::move(pairs));
        }
        (void)d;
        // Reached when no tag matched. Plain data in dictionary form must therefore be wrapped in
        // "dictionary".
        return {};
    }
    // Items of a bare array are not passed through value(), so the tags are not read there. The
    // "array" tag is the form for that.
    return Value::fromFoundation(json);
}

// The lookup for steps that need an existing target: an unregistered name becomes an error naming
// it.
platform::Result<Value> ScenarioRun::object(const platform::Value &name) const {
    std::string n = name.textOr();
    if (!host.has(n))
        return scenarioError("no object named \"" + n + "\"");
    return host.object(n);
}

namespace {

// Builds a method body from the first of these keys present: "raises", "returnsIvar", "setsIvar",
// "returns". With none of them the method answers an empty Value. The closures hold copies of what
// they need, since the method outlives this call.
axrt::Imp scriptedMethod(const platform::Value &m, const ScenarioRun &run) {
    if (const platform::Value *reason = m.find("raises"))
        return [why = reason->textOr("scripted")](const axrt::Call &) -> Value {
            platform::raise(kSkeletonRaise, why);
        };
    if (const platform::Value *ivar = m.find("returnsIvar"))
        return [name = ivar->textOr()](const axrt::Call &c) {
            // A class method has no instance, so the value is read from those associated with the
            // class.
            return c.object() ? c.object()->ivar(name) : c.self.classValue()->associatedValue(name);
        };
    if (const platform::Value *ivar = m.find("setsIvar"))
        return [name = ivar->textOr()](const axrt::Call &c) {
            if (c.object())
                c.object()->setIvar(name, c.arg(0));
            return Value();
        };
    // The answer is worked out once, when the class is defined. An {"object": ...} answer must
    // name something that exists by then, and a later object of that name does not change it.
    if (const platform::Value *answer = m.find("returns"))
        return [v = run.value(*answer)](const axrt::Call &) { return v; };
    return [](const axrt::Call &) { return Value(); };
}

} // namespace

// Defines one class from its JSON description. The name, duplicate and superclass checks come
// before defineClass, so failing one of them leaves the runtime without the class. It is used by
// the "classes" step and while a host bundle loads.
platform::Status defineScenarioClass(axrt::Runtime &runtime, const platform::Value &cls,
                                     const ScenarioRun &run) {
    std::string name = text(cls, "name");
    std::string superclass = text(cls, "superclass");
    if (name.empty())
        return scenarioError("a class without a name");
    if (runtime.hasClass(name))
        return scenarioError("class " + name + " is defined twice");
    if (!runtime.hasClass(superclass.empty() ? "QOBObject" : superclass))
        return scenarioError("class " + name + ": no superclass " + superclass);
    axrt::ClassBuilder b = runtime.defineClass(name, superclass.empty() ? "QOBObject" : superclass);
    // A variable is written as [name, type], and the type defaults to "@", an object.
    if (const auto *ivars = cls["ivars"].asArray())
        for (const auto &ivar : *ivars)
            b.ivar(ivar.at(0).textOr(), ivar.size() > 1 ? ivar.at(1).textOr("@") : "@");
    if (const auto *protocols = cls["protocols"].asArray())
        for (const auto &p : *protocols)
            b.protocol(p.textOr());
    for (const char *side : {"methods", "classMethods"})
        if (const auto *methods = cls[side].asArray())
            for (const auto &m : *methods) {
                std::string selector = text(m, "selector");
                std::string types = text(m, "types");
                // By now the class is registered, together with the methods read before this one.
                if (selector.empty())
                    return scenarioError("class " + name + ": a method without a selector");
                axrt::Imp imp = scriptedMethod(m, run);
                if (std::string_view(side) == "methods")
                    b.method(selector, types.empty() ? "@" : types, std::move(imp));
                else
                    b.classMethod(selector, types.empty() ? "@" : types, std::move(imp));
            }
    return {};
}

namespace {

// Classes are defined in list order, so one can name an earlier entry as its superclass.
platform::Status classesOp(ScenarioRun &run, const platform::Value &step) {
    if (const auto *list = step["classes"].asArray())
        for (const auto &cls : *list)
            PLATFORM_TRY(defineScenarioClass(run.host.runtime(), cls, run));
    return {};
}

platform::Status protocolsOp(ScenarioRun &run, const platform::Value &step) {
    if (const auto *list = step["protocols"].asArray())
        for (const auto &p : *list) {
            axrt::Protocol &made = run.host.runtime().defineProtocol(text(p, "name"));
            for (const char *kind : {"required", "optional"})
                if (const auto *sels = p[kind].asArray())
                    for (const auto &s : *sels)
                        (std::string_view(kind) == "required" ? made.required : made.optional)
                            .insert(axrt::sel(s.textOr()));
        }
    return {};
}

// The functions ignore their arguments and give an answer fixed at this step.
platform::Status functionsOp(ScenarioRun &run, const platform::Value &step) {
    if (const auto *functions = step["functions"].asDictionary())
        for (const auto &[name, answer] : *functions)
            run.host.defineFunction(name, [v = run.value(answer)](std::span<const Value>) { return v; });
    return {};
}

// Duplicates collapse in the set, and a missing or non-array list gives an empty one.
std::set<std::string> texts(const platform::Value &list) {
    std::set<std::string> out;
    if (const auto *a = list.asArray())
        for (const auto &t : *a)
            out.insert(t.textOr());
    return out;
}

} // namespace

platform::Error scenarioError(const std::string &why) {
    return platform::Error::make(platform::kGeneralErrorDomain, platform::kFormattingError,
                                 "scenario: " + why);
}

// Records what the skeleton should look like without defining any class, so a host's constructor
// can do that with its own changes. The four lists are replaced by each such step, while
// superclasses are added to those from earlier steps.
void readSkeletonStep(ScenarioRun &run, const platform::Value &step) {
    run.variant.dropped = texts(step["drop"]);
    run.variant.retyped = texts(step["retype"]);
    run.variant.raising = texts(step["raising"]);
    run.variant.late = texts(step["late"]);
    if (const auto *supers = step["superclasses"].asDictionary())
        for (const auto &[cls, super] : *supers)
            run.variant.superclasses[cls] = super.textOr();
    // Built from the categories registered at this moment, which is why bundles have to be loaded
    // first.
    run.skeleton = HostSkeleton::fromRegisteredCategories(run.host.runtime());
}

// Does the reading and the defining in one go, for steps without a host class of their own.
void defineSkeletonStep(ScenarioRun &run, const platform::Value &step,
                        const std::map<std::string, std::string> &bases) {
    readSkeletonStep(run, step);
    // Runs after the step is read, and emplace does not overwrite, so a superclass given in the
    // step wins over the default base.
    for (const auto &[cls, base] : bases)
        run.variant.superclasses.emplace(cls, base);
    run.skeleton->define(run.host.runtime(), run.variant);
}

namespace {

platform::Status skeletonOp(ScenarioRun &run, const platform::Value &step) {
    defineSkeletonStep(run, step, {});
    return {};
}

// The second half of loading: runScenario asked for bundles not to be initialized, so the classes
// they need can be defined before this step.
platform::Status initializeOp(ScenarioRun &run, const platform::Value &) {
    for (const auto &bundle : run.bundles)
        axrt::initializeAccessibilityBundle(bundle);
    return {};
}

// A frame makes a view, placed under "root" unless a parent is given; an explicit empty parent
// leaves it detached. Without a frame the object is made by "new" and joins no view.
platform::Status makeOp(ScenarioRun &run, const platform::Value &step) {
    std::string name = text(step, "name"), cls = text(step, "class");
    Value made;
    if (step.find("frame")) {
        auto f = numbers(step["frame"]);
        if (f.size() != 4)
            return scenarioError("make " + name + ": a frame is [x, y, w, h]");
        made = run.host.view(name, cls, axrt::Rect::make(f[0], f[1], f[2], f[3]),
                             step.find("parent") ? text(step, "parent") : "root");
    } else {
        made = run.host.make(name, cls);
    }
    if (step.find("text"))
        axrt::send(made, "setText:", text(step, "text"));
    // The object is already registered under its name when a missing variable is reported.
    if (const auto *ivars = step["ivars"].asDictionary())
        for (const auto &[ivar, v] : *ivars)
            if (!made.objectPointer()->setIvar(ivar, run.value(v)))
                return scenarioError("make " + name + ": " + cls + " has no variable " + ivar);
    return {};
}

// With "ivar" the variable is written directly and must exist. Otherwise the value goes through
// key-value access.
platform::Status setOp(ScenarioRun &run, const platform::Value &step) {
    PLATFORM_TRY_ASSIGN(Value target, run.object(step["object"]));
    Value v = run.value(step["value"]);
    if (step.find("ivar")) {
        if (!target.objectPointer() || !target.objectPointer()->setIvar(text(step, "ivar"), v))
            return scenarioError("set: no variable " + text(step, "ivar"));
        return {};
    }
    axrt::setValueForKey(target, text(step, "key"), v);
    return {};
}

// Arguments are converted before sending, so they can refer to named objects.
platform::Status sendOp(ScenarioRun &run, const platform::Value &step) {
    PLATFORM_TRY_ASSIGN(Value target, run.object(step["to"]));
    std::vector<Value> args;
    if (const auto *a = step["args"].asArray())
        for (const auto &arg : *a)
            args.push_back(run.value(arg));
    std::string selector = text(step, "selector");
    Value answer = axrt::sendv(target, axrt::sel(selector), args);
    run.out << "send " << text(step, "to") << " " << selector;
    // An answer with no spoken text prints just the "send" line, without an arrow.
    if (std::string spoken = axrt::spokenText(answer); !spoken.empty())
        run.out << " -> " << spoken;
    run.out << "\n";
    // Keeps the answer under a name, so a later step can message or dump it.
    if (step.find("as"))
        run.host.keep(text(step, "as"), answer);
    return {};
}

platform::Status loadHostBundleOp(ScenarioRun &run, const platform::Value &step) {
    // The callback has no status to return, so the first failure is held here while the remaining
    // classes are still tried. Since the callback captures local variables by reference and
    // failure is read right after the call, it has to run before loadHostBundle returns.
    std::optional<platform::Error> failure;
    const bool late = step["skeletonLate"].asBool().value_or(false);
    run.host.runtime().loadHostBundle(text(step, "bundle"), [&](axrt::Runtime &runtime) {
        // Late skeleton classes come before the step's own, which may then use them as
        // superclasses.
        if (late && run.skeleton)
            run.skeleton->defineLate(runtime, run.variant);
        if (const auto *list = step["classes"].asArray())
            for (const auto &cls : *list)
                if (auto status = defineScenarioClass(runtime, cls, run); !status.ok() && !failure)
                    failure = status.error();
    });
    if (failure)
        return *failure;
    run.out << "loaded host bundle " << text(step, "bundle") << "\n";
    return {};
}

// Lets time pass in one of two ways: an owned clock is advanced by the driver, and otherwise the
// step blocks until a timer on the main queue fires.
platform::Status waitOp(ScenarioRun &run, const platform::Value &step) {
    double seconds = step["seconds"].asDouble().value_or(0);
    if (run.clock == ScenarioClock::Owned) {
        Panelry::Driver().advance(platform::seconds(seconds));
    } else {
        // Another process moves this clock: the wait's deadline is taken first, then the driver is
        // told, so a move it makes at once still ends the wait.
        bool done = false;
        platform::Queue::main()->asyncAfter(platform::seconds(seconds), [&] { done = true; });
        // Puts the output so far in view before the step blocks. The progress line is flushed by
        // endl for the same reason, since its reader is what moves the clock.
        run.out.flush();
        run.progress << "ax-host: waiting " << seconds << " s" << std::endl;
        // The timer writes to the local done, which stays alive because the loop ends only once it
        // is set.
        platform::Queue::runUntil([&] { return done; });
        // Lets other work that is ready on the queue finish before the next step looks at its
        // results.
        platform::Queue::runUntilIdle();
    }
    run.out << "waited " << seconds << " s\n";
    return {};
}

// Starts at "window" when no root is given. The dump is split into lines so that each can be
// indented under the heading.
platform::Status dumpOp(ScenarioRun &run, const platform::Value &step) {
    std::string root = step.find("root") ? text(step, "root") : "window";
    PLATFORM_TRY_ASSIGN(Value object, run.object(platform::Value(root)));
    run.out << "dump " << root << ":\n";
    std::istringstream lines(Inspector::dump(object));
    for (std::string line; std::getline(lines, line);)
        run.out << "  " << line << "\n";
    return {};
}

platform::Status postsOp(ScenarioRun &run, const platform::Value &) {
    run.out << "posts:\n";
    std::istringstream lines(Inspector::posts());
    for (std::string line; std::getline(lines, line);)
        run.out << "  " << line << "\n";
    return {};
}

platform::Status printOp(ScenarioRun &run, const platform::Value &step) {
    run.out << text(step, "text") << "\n";
    return {};
}

// The registry is shared by all runs, so it is filled once per process. An operation registered
// under one of these names before the first run is replaced.
void registerCoreOps() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerScenarioOp("classes", &classesOp);
        registerScenarioOp("protocols", &protocolsOp);
        registerScenarioOp("functions", &functionsOp);
        registerScenarioOp("skeleton", &skeletonOp);
        registerScenarioOp("initialize", &initializeOp);
        registerScenarioOp("make", &makeOp);
        registerScenarioOp("set", &setOp);
        registerScenarioOp("send", &sendOp);
        registerScenarioOp("loadHostBundle", &loadHostBundleOp);
        registerScenarioOp("wait", &waitOp);
        registerScenarioOp("dump", &dumpOp);
        registerScenarioOp("posts", &postsOp);
        registerScenarioOp("print", &printOp);
        registerActivityOps();
        registerBridgeOps();
        registerWristOps();
        registerHealthOps();
    });
}

// Turns each expected kind of failure into one status that names the step. The index counts from
// 0, so the second step is reported as "step 1".
platform::Status runStep(ScenarioRun &run, const platform::Value &step, size_t index) {
    std::string op = text(step, "do");
    auto it = ops().find(op);
    if (it == ops().end())
        return scenarioError("step " + std::to_string(index) + ": no op \"" + op + "\"");
    try {
        auto status = it->second(run, step);
        if (!status.ok())
            return scenarioError("step " + std::to_string(index) + " (" + op +
                                 "): " + status.error().localizedDescription());
        return {};
    } catch (const platform::Exception &e) {
        // The kind and reason go into the message, so a raise inside a host method can be told
        // from an operation that returned an error.
        return scenarioError("step " + std::to_string(index) + " (" + op + ") raised " + e.kind() + ": " +
                             e.reason());
    } catch (const std::exception &) {
        return scenarioError("step " + std::to_string(index) + " (" + op + ") raised an exception");
    }
}

} // namespace

// Prepares the host, the report observer and the bundles, then runs the steps until one fails. A
// scenario without a "steps" array is an error, while an empty array succeeds.
platform::Status runScenario(const platform::Value &scenario, const std::vector<std::string> &bundles,
                             ScenarioClock clock, std::ostream &out, std::ostream &progress) {
    registerCoreOps();
    HostBuilder host;
    ScenarioRun run{host, out, progress, clock, {}, {}, {}, {}};
    auto &manager = axrt::ValidationManager::sharedInstance();
    // Taken before the bundles load, so report times count from the start of the run and include
    // the loading.
    const platform::MonotonicTime start = platform::Clock::monotonic();
    // Writes reports as they arrive, so they appear among the output of the step that caused them.
    // The observer refers to out and sits in a shared manager, so it must be removed before this
    // function returns.
    manager.setReportObserver([&out, start](const axrt::PassReport &report) {
        out << "at " << platform::toSeconds(platform::Clock::monotonic() - start) << " s: " << report.text();
    });
    for (const auto &name : bundles) {
        auto loaded = axrt::loadAccessibilityBundle(name, axrt::Initialize::Later);
        if (!loaded.ok()) {
            // The early return needs its own removal, because the one at the end is not reached.
            manager.setReportObserver(nullptr);
            return loaded.error();
        }
        run.bundles.push_back(*loaded);
    }
    platform::Status result;
    if (const auto *steps = scenario["steps"].asArray()) {
        // The test on result stops the loop after the first failed step, so later steps do not run
        // on a half-built host.
        for (size_t i = 0; i < steps->size() && result.ok(); ++i)
            result = runStep(run, steps->at(i), i);
    } else {
        result = scenarioError("no steps");
    }
    manager.setReportObserver(nullptr);
    return result;
}

// Reads the whole file and parses it before any host exists, so an unreadable or malformed file
// fails without side effects on the runtime. Both errors carry the path.
platform::Status runScenarioFile(const std::string &hostPath, const std::vector<std::string> &bundles,
                                 ScenarioClock clock, std::ostream &out, std::ostream &progress) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in)
        return scenarioError("cannot read " + hostPath);
    std::ostringstream text;
    text << in.rdbuf();
    auto scenario = platform::json::read(text.str());
    if (!scenario.ok())
        return scenarioError(hostPath + ": " + scenario.error().localizedDescription());
    return runScenario(*scenario, bundles, clock, out, progress);
}

} // namespace axhosts
