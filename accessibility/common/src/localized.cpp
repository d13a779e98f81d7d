// A bundle's localised strings.
#include <AXCommon/localized.h>

#include <mutex>

namespace axcommon {

// Looks up a bundle's localized strings through its glue class, either finding the bundle on every
// call or holding it in a static between calls.
std::shared_ptr<platform::Bundle> bundleForGlueClass(std::string_view glueClass) {
    return axrt::Runtime::shared().bundleForClass(glueClass);
}

namespace {
// The bundle a "kept in static" lookup holds once found; forgotten when the runtime resets.
std::shared_ptr<platform::Bundle> keptBundle(std::string_view glueClass) {
    static std::mutex mutex;
    static std::shared_ptr<platform::Bundle> kept;
    static bool resetHookAdded = false;
    std::lock_guard lock(mutex);
    // A failed search is not remembered, so a lookup made before the bundle loads is tried again
    // later.
    if (!kept) {
        kept = bundleForGlueClass(glueClass);
        if (kept && !resetHookAdded) {
            // Set once and left set, so filling the static again after a reset adds no second
            // hook.
            resetHookAdded = true;
            axrt::Runtime::shared().addResetHook([] {
                std::lock_guard inner(mutex);
                kept.reset();
            });
        }
    }
    return kept;
}
} // namespace

axrt::Value localizedString(std::string_view glueClass, const axrt::Value &key, std::string_view table,
                            BundleLookup lookup) {
    auto bundle =
        lookup == BundleLookup::KeptInStatic ? keptBundle(glueClass) : bundleForGlueClass(glueClass);
    // A missing bundle gives nil, unlike a key the table lacks, which reads as the key itself.
    if (!bundle)
        return {};
    const std::string *text = key.string();
    if (!text)
        return {};
    return axrt::Value(bundle->localizedString(*text, "", table));
}

} // namespace axcommon
