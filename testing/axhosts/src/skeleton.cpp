// Host skeletons from declarations.
#include <AXHosts/skeleton.h>

#include <axrt/kit.h>
#include <axrt/signature.h>

#include <foundation/error.h>

#include <algorithm>
#include <functional>

namespace axhosts {

namespace {

using axrt::Declaration;
using K = Declaration::Kind;

// Turns lists of declarations into classes and protocols in an axrt runtime. The plan function
// folds the declarations and a variant into a Plans value, holding what each class and protocol
// should contain and the order in which classes were first mentioned. From it defineClasses makes
// the protocols first, then the classes, bases before subclasses, handing each to defineClass,
// which installs methods that read a variable, write one or raise. The define and defineLate
// methods split the classes by the variant's late set. No plan is kept between calls, so both need
// the same variant to agree on the result.
struct MethodPlan {
    std::string selector;
    std::string types;
    bool classSide = false;
    bool raises = false;
};

// Names in methods and ivars stay unique because plan checks before each push. The superclass may
// stay empty while declarations are read and is settled in plan's last loop.
struct ClassPlan {
    std::string name;
    std::string superclass;
    std::vector<MethodPlan> methods;
    std::vector<std::pair<std::string, std::string>> ivars; // name, type
    std::set<std::string> protocols;
};

bool startsUpper(const std::string &s) { return !s.empty() && s[0] >= 'A' && s[0] <= 'Z'; }

// "UIView<TRNUIHexIconView>" -> "UIView" and {"TRNUIHexIconView"}; "d" -> nothing.
std::pair<std::string, std::vector<std::string>> classesInType(const std::string &type) {
    std::string base = type.substr(0, type.find('<'));
    std::vector<std::string> protocols;
    size_t open = type.find('<');
    if (open != std::string::npos) {
        // If '>' is missing, the count becomes very large and substr simply takes the rest of the
        // string.
        std::string inner = type.substr(open + 1, type.find('>', open) - open - 1);
        size_t start = 0;
        // The test is <= so that text ending in a comma gets one more round: "A," comes back with
        // start 2 and size 2, yields an empty piece that is skipped, and stops.
        while (start <= inner.size()) {
            size_t comma = inner.find(',', start);
            std::string p = inner.substr(start, comma == std::string::npos ? comma : comma - start);
            p.erase(std::remove(p.begin(), p.end(), ' '), p.end());
            if (!p.empty())
                protocols.push_back(p);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    // A base that does not start with a capital gives an empty name, which mentionClass ignores,
    // but its protocols still count: "id<P>" gives "" and {"P"}.
    return {startsUpper(base) ? base : std::string(), protocols};
}

// One "@" for the result and one for each colon, so "a:b:" gives "@@@" and a selector without
// arguments gives "@".
std::string defaultTypes(const std::string &selector) {
    return "@" + std::string(static_cast<size_t>(std::count(selector.begin(), selector.end(), ':')), '@');
}

// The variable a method of the skeleton reads or writes.
std::string backingVariable(const std::string &selector, bool *isSetter, bool voidResult) {
    *isSetter = false;
    size_t colons = static_cast<size_t>(std::count(selector.begin(), selector.end(), ':'));
    // The size test demands at least one character between "set" and the colon, so "set:" is no
    // setter, and the capital test keeps out selectors such as "settle:".
    if (colons == 1 && voidResult && selector.size() > 4 && selector.starts_with("set") &&
        startsUpper(selector.substr(3))) {
        // For "setPrice:" the length is 9, so 5 characters from position 3 give "Price" and the
        // variable is "_price", the same one the getter "price" uses.
        std::string name = selector.substr(3, selector.size() - 4);
        name[0] = static_cast<char>(name[0] - 'A' + 'a');
        *isSetter = true;
        return "_" + name;
    }
    // Only the part before the first colon counts: "rowAt:in:" reads "_rowAt". Without a colon,
    // find gives npos and the whole selector is taken.
    return "_" + selector.substr(0, selector.find(':'));
}

// The result code comes first in a signature. One that does not parse counts as returning an
// object.
std::string resultType(const std::string &types) {
    auto codes = axrt::parseSignature(types);
    return codes.ok() ? codes->front() : "@";
}

// The closures capture strings and flags by value because they outlive the plan they were made
// from. Raising is tested first, so it wins over both reading and writing.
axrt::Imp methodImp(const std::string &declaration, const std::string &variable, bool setter, bool classSide,
                    bool raises) {
    if (raises)
        return [declaration](const axrt::Call &) -> axrt::Value {
            platform::raise(kSkeletonRaise, declaration + " raises");
        };
    if (setter)
        return [variable, classSide](const axrt::Call &c) {
            // Class methods have no instance to hold a variable, so their values are kept on the
            // class as associated values under the same name.
            if (classSide)
                c.self.classValue()->setAssociatedValue(variable, c.arg(0));
            else if (axrt::Object *o = c.object())
                o->setIvar(variable, c.arg(0));
            return axrt::Value();
        };
    return [variable, classSide](const axrt::Call &c) {
        if (classSide)
            return c.self.classValue()->associatedValue(variable);
        axrt::Object *o = c.object();
        return o ? o->ivar(variable) : axrt::Value();
    };
}

// The map sorts classes by name, so order keeps the first mentions separately. Add classes through
// planFor alone, or the two fall out of step.
struct Plans {
    std::map<std::string, ClassPlan> classes;
    std::map<std::string, axrt::Protocol> protocols;
    std::vector<std::string> order; // first mention
};

// The reference stays valid while other classes are added, since std::map does not move its nodes.
// The loop in plan depends on this when mentionClass adds a class while c is in use.
ClassPlan &planFor(Plans &plans, const std::string &name) {
    auto [it, added] = plans.classes.try_emplace(name);
    if (added) {
        it->second.name = name;
        plans.order.push_back(name);
    }
    return it->second;
}

Plans plan(const std::vector<Declaration> &declarations, const SkeletonVariant &variant) {
    Plans plans;
    // A member is dropped when any of its declarations is.
    std::set<std::string> droppedClasses;
    // Dropped classes are collected before the main loop, as a member may be declared ahead of its
    // class.
    for (const auto &d : declarations)
        if (d.kind == K::Class && variant.dropped.count(d.text()))
            droppedClasses.insert(d.owner);
    // Compares kind, owner and member but not the signature or type, so dropping one text also
    // removes the same member declared with other types.
    auto droppedMember = [&](const Declaration &d) {
        for (const auto &other : declarations)
            if (other.kind == d.kind && other.owner == d.owner && other.member == d.member &&
                variant.dropped.count(other.text()))
                return true;
        return false;
    };
    // The side is part of a method's identity: a class method and an instance method with the same
    // selector are both kept.
    auto hasMethod = [](ClassPlan &c, const std::string &selector, bool classSide) {
        return std::any_of(c.methods.begin(), c.methods.end(), [&](const MethodPlan &m) {
            return m.selector == selector && m.classSide == classSide;
        });
    };
    auto hasIvar = [](ClassPlan &c, const std::string &name) {
        return std::any_of(c.ivars.begin(), c.ivars.end(), [&](const auto &i) { return i.first == name; });
    };
    auto mentionClass = [&](const std::string &name) {
        if (!name.empty() && !droppedClasses.count(name))
            planFor(plans, name);
    };
    for (const auto &d : declarations) {
        const bool isProtocolDeclaration =
            d.kind == K::ProtocolRequiredMethod || d.kind == K::ProtocolOptionalMethod;
        // The owner here is a protocol, so this branch must leave before planFor would make a
        // class of that name. The protocol's entry is made even if its method is dropped.
        if (isProtocolDeclaration) {
            axrt::Protocol &p = plans.protocols[d.owner];
            p.name = d.owner;
            if (!droppedMember(d))
                (d.kind == K::ProtocolRequiredMethod ? p.required : p.optional).insert(axrt::sel(d.member));
            continue;
        }
        if (droppedClasses.count(d.owner))
            continue;
        // The class is planned before the dropped check, so losing a member, even its only one,
        // still leaves the class itself defined.
        ClassPlan &c = planFor(plans, d.owner);
        if (droppedMember(d)) {
            // A class whose base is dropped must not get that base back by a guess.
            if (d.kind == K::ClassIsKindOf && c.superclass.empty())
                c.superclass = "QOBObject";
            continue;
        }
        switch (d.kind) {
        case K::Class:
            break;
        case K::ClassIsKindOf:
            mentionClass(d.member);
            if (c.superclass.empty())
                c.superclass = d.member;
            break;
        case K::InstanceMethod:
        case K::ClassMethod: {
            const bool classSide = d.kind == K::ClassMethod;
            // The first declaration of a method wins, and its own text decides the types and
            // whether it raises.
            if (!hasMethod(c, d.member, classSide))
                c.methods.push_back({d.member, d.signature.value_or(defaultTypes(d.member)), classSide,
                                     variant.raising.count(d.text()) > 0});
            break;
        }
        case K::InstanceVariable: {
            std::string type = d.type.value_or("@");
            // A retyped variable names no usable class, so the class and protocols in its declared
            // type are not mentioned on its account.
            if (variant.retyped.count(d.text()))
                type = kWrongType;
            else if (d.type) {
                auto [base, protocols] = classesInType(*d.type);
                mentionClass(base);
                for (const auto &p : protocols)
                    plans.protocols[p].name = p;
            }
            if (!hasIvar(c, d.member))
                c.ivars.emplace_back(d.member, type);
            break;
        }
        case K::ConformsToProtocol:
            c.protocols.insert(d.member);
            plans.protocols[d.member].name = d.member;
            break;
        default:
            break;
        }
    }
    // The variant's superclass overrides the declared one. The guess comes last, for a class with
    // no superclass or with one that is dropped.
    for (auto &[name, c] : plans.classes) {
        if (auto it = variant.superclasses.find(name); it != variant.superclasses.end())
            c.superclass = it->second;
        if (c.superclass.empty() || droppedClasses.count(c.superclass))
            c.superclass = HostSkeleton::guessSuperclass(name);
    }
    return plans;
}

// Declared variables go in before the methods, because each method looks for its backing variable
// and adds one only if it is not found.
void defineClass(axrt::Runtime &runtime, const ClassPlan &c) {
    axrt::ClassBuilder b = runtime.defineClass(c.name, c.superclass);
    for (const auto &[name, type] : c.ivars)
        b.ivar(name, type);
    for (const auto &p : c.protocols)
        b.protocol(p);
    for (const auto &m : c.methods) {
        bool setter = false;
        std::string variable = backingVariable(m.selector, &setter, resultType(m.types) == "v");
        // A setter returns "v", which is no type for a variable, so "@" is used. A getter lends
        // its own result type.
        if (!m.classSide && !b.cls()->ivar(variable))
            b.ivar(variable, setter ? "@" : resultType(m.types));
        std::string text = std::string(m.classSide ? "+[" : "-[") + c.name + " " + m.selector + "]";
        b.cls()->addMethod(m.classSide ? axrt::Side::Class : axrt::Side::Instance, m.selector, m.types,
                           methodImp(text, variable, setter, m.classSide, m.raises));
    }
}

} // namespace

HostSkeleton HostSkeleton::fromDeclarations(std::vector<axrt::Declaration> declarations) {
    HostSkeleton s;
    s.declarations_ = std::move(declarations);
    return s;
}

HostSkeleton HostSkeleton::fromCategories(const std::vector<std::string> &categories) {
    std::vector<axrt::Declaration> all;
    for (const auto &c : categories) {
        auto some = axrt::ValidationManager::sharedInstance().declarationsOf(c);
        all.insert(all.end(), some.begin(), some.end());
    }
    return fromDeclarations(std::move(all));
}

HostSkeleton HostSkeleton::fromRegisteredCategories(axrt::Runtime &runtime) {
    std::vector<std::string> categories;
    for (const auto &name : runtime.classNames()) {
        axrt::Class *c = runtime.classNamed(name);
        // A category class is known by its direct superclass: "Foo" counts when that is named
        // "__Foo_super".
        if (c && c->superclass() && c->superclass()->name() == "__" + name + "_super")
            categories.push_back(name);
    }
    return fromCategories(categories);
}

std::vector<std::string> HostSkeleton::classNames() const {
    Plans plans = plan(declarations_, {});
    std::vector<std::string> out;
    // Leaves out names that the shared runtime already has as kit classes. A name it does not know
    // is kept.
    for (const auto &name : plans.order)
        if (!axrt::Runtime::shared().hasClass(name) ||
            !axrt::isKitClass(axrt::Runtime::shared().classNamed(name)))
            out.push_back(name);
    return out;
}

std::vector<std::string> HostSkeleton::memberDeclarations() const {
    std::vector<std::string> out;
    for (const auto &d : declarations_) {
        if (d.kind == K::Class)
            continue;
        std::string text = d.text();
        if (std::find(out.begin(), out.end(), text) == out.end())
            out.push_back(text);
    }
    return out;
}

// The first matching suffix wins, so longer endings must stay above "View": "StocksTableView"
// would otherwise become a plain UIView.
std::string HostSkeleton::guessSuperclass(const std::string &name) {
    auto endsWith = [&](std::string_view s) { return name.size() >= s.size() && name.ends_with(s); };
    if (endsWith("ViewController") || endsWith("Controller"))
        return "PNLViewController";
    if (endsWith("Layer"))
        return "PNLLayer";
    if (endsWith("Cell"))
        return "PNLTableViewCell";
    if (endsWith("ScrollView"))
        return "UIScrollView";
    if (endsWith("TableView"))
        return "PNLTableView";
    if (endsWith("Button"))
        return "UIButton";
    if (endsWith("Label"))
        return "UILabel";
    if (endsWith("Element"))
        return "PNLAccessibilityElement";
    if (endsWith("View") || endsWith("Chart") || endsWith("Wheel") || endsWith("Picker") ||
        endsWith("Series"))
        return "UIView";
    return "QOBObject";
}

void HostSkeleton::defineClasses(axrt::Runtime &runtime, const SkeletonVariant &variant, bool late) const {
    Plans plans = plan(declarations_, variant);
    for (const auto &[name, p] : plans.protocols)
        if (!runtime.protocolNamed(name)) {
            axrt::Protocol &made = runtime.defineProtocol(name);
            made.required = p.required;
            made.optional = p.optional;
        }
    // Bases first: a class waits until its superclass exists.
    std::set<std::string> pending;
    // Classes the runtime already has are left alone, so kit classes mentioned as bases are not
    // defined again.
    for (const auto &name : plans.order)
        if (!runtime.hasClass(name) && (variant.late.count(name) > 0) == late)
            pending.insert(name);
    bool progress = true;
    // Each round defines the classes whose superclass exists. With A deriving from B and A listed
    // first, round one makes B and round two makes A. A round that defines nothing ends the loop,
    // leaving classes with an absent superclass undefined.
    while (!pending.empty() && progress) {
        progress = false;
        for (const auto &name : plans.order) {
            if (!pending.count(name))
                continue;
            const ClassPlan &c = plans.classes.at(name);
            if (!runtime.hasClass(c.superclass))
                continue;
            defineClass(runtime, c);
            pending.erase(name);
            progress = true;
        }
    }
}

void HostSkeleton::define(axrt::Runtime &runtime, const SkeletonVariant &variant) const {
    defineClasses(runtime, variant, false);
}

// Call it after define, since a late class also waits for its superclass.
void HostSkeleton::defineLate(axrt::Runtime &runtime, const SkeletonVariant &variant) const {
    defineClasses(runtime, variant, true);
}

} // namespace axhosts
