// Host skeletons: the host a bundle expects, built from what its safe categories declare. Every
// declared class (with the superclass a declaration names, else one guessed from its name), every
// instance and class method with its signature, every variable with its declared type and every
// protocol; a method is backed by a variable of its own name (a getter answers "_name", a setter
// "setName:" writes it, any other method answers its own variable), so a test sets what a method
// answers by setting that variable.
//
// Variants break the host the ways real hosts differ: a member dropped, a variable of a wrong class,
// a method that raises, a class that arrives late (with a host bundle that loads after the pass).
//
// Invariants: a skeleton never replaces a class that exists (the kit's, or one a test made); a
// raising method raises platform::Exception of kind kSkeletonRaise, which nothing else raises.
#pragma once

#include <axrt/runtime.h>
#include <axrt/validation.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace axhosts {

inline constexpr const char *kSkeletonRaise = "HostSkeletonRaise";
// The type a retyped variable gets: an object class no declaration asks for.
inline constexpr const char *kWrongType = "QOBObject";

struct SkeletonVariant {
    std::set<std::string> dropped;                   // declaration texts (Declaration::text()) left out
    std::set<std::string> retyped;                   // variable declarations whose type becomes kWrongType
    std::set<std::string> raising;                   // method declarations whose implementation raises
    std::set<std::string> late;                      // classes defined only by defineLate
    std::map<std::string, std::string> superclasses; // class -> superclass, over the guess
};

class HostSkeleton {
public:
    static HostSkeleton fromDeclarations(std::vector<axrt::Declaration> declarations);
    // The declarations of the named categories, or of every safe category the runtime holds.
    static HostSkeleton fromCategories(const std::vector<std::string> &categories);
    static HostSkeleton fromRegisteredCategories(axrt::Runtime &runtime = axrt::Runtime::shared());

    const std::vector<axrt::Declaration> &declarations() const { return declarations_; }
    // The host classes the skeleton names (the kit's own left out), in the order first declared.
    std::vector<std::string> classNames() const;
    // The methods and variables (their declaration texts), for variants to pick from.
    std::vector<std::string> memberDeclarations() const;

    // Defines the classes (except late ones) and protocols; classes that exist are left as they are.
    void define(axrt::Runtime &runtime, const SkeletonVariant &variant = {}) const;
    // Defines the late classes (what a host bundle's load brings).
    void defineLate(axrt::Runtime &runtime, const SkeletonVariant &variant) const;

    // The superclass a class name suggests when no declaration names one.
    static std::string guessSuperclass(const std::string &className);

private:
    void defineClasses(axrt::Runtime &runtime, const SkeletonVariant &variant, bool late) const;
    std::vector<axrt::Declaration> declarations_;
};

} // namespace axhosts
