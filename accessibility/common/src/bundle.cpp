// The bundle's registrations and its entry.
#include <AXCommon/bundle.h>

namespace axcommon {

namespace {
// Collects what a bundle's static initializers register and replays it on a runtime when
// AXBundleLoad is called. The register functions wrap their arguments in a closure and push it
// onto one list; loadBundleContents then runs the closures in the order they were added. The list
// is not cleared, so a later load defines everything again on the runtime it is given.
std::vector<std::function<void(axrt::Runtime &)>> &registrations() {
    // Built on first use, so static initializers in other source files can register whatever order
    // they run in.
    static std::vector<std::function<void(axrt::Runtime &)>> list;
    return list;
}
} // namespace

SafeCategory::SafeCategory(std::string name, std::string targetClassName) {
    spec.name = std::move(name);
    spec.targetClassName = std::move(targetClassName);
}

void SafeCategory::validations(std::function<void(axrt::ValidationManager &)> declare) {
    spec.validations = std::move(declare);
}

SafeCategory &SafeCategory::method(std::string selector, std::string types, axrt::Imp imp) {
    spec.methods.push_back({axrt::Side::Instance, std::move(selector), std::move(types), std::move(imp)});
    return *this;
}

SafeCategory &SafeCategory::classMethod(std::string selector, std::string types, axrt::Imp imp) {
    spec.methods.push_back({axrt::Side::Class, std::move(selector), std::move(types), std::move(imp)});
    return *this;
}

bool registerWithRuntime(std::function<void(axrt::Runtime &)> registration) {
    registrations().push_back(std::move(registration));
    // The constant result lets a namespace-scope bool be initialized by the call, which makes the
    // registration run.
    return true;
}

bool registerSafeCategory(std::string name, std::string targetClassName, void (*define)(SafeCategory &)) {
    return registerWithRuntime(
        [name = std::move(name), target = std::move(targetClassName), define](axrt::Runtime &r) {
            // A new category for each load: define fills an empty spec, and moving it out below
            // leaves nothing stale for the next load.
            SafeCategory category(name, target);
            define(category);
            axrt::defineSafeCategory(r, std::move(category.spec));
        });
}

bool registerCategory(std::string className, std::string categoryName,
                      std::vector<axrt::MethodSpec> methods) {
    return registerWithRuntime([=](axrt::Runtime &r) { r.addCategory(className, categoryName, methods); });
}

bool registerClass(axrt::ClassSpec spec) {
    return registerWithRuntime([spec = std::move(spec)](axrt::Runtime &r) { axrt::defineClass(r, spec); });
}

void loadBundleContents(axrt::Runtime &runtime) {
    for (const auto &registration : registrations())
        registration(runtime);
}

} // namespace axcommon

extern "C" void AXBundleLoad(axrt::Runtime &runtime) { axcommon::loadBundleContents(runtime); }
