// Host fixtures of the companion application.
#include <AXHosts/bridge_host.h>

#include <axrt/message.h>

namespace axhosts::bridge {

using axrt::Call;
using axrt::Value;

// Supplies what the companion application's skeleton does not: base classes, a few members and a
// shared controller for the wrist attributes. The bases and the layout editor's variant are merged
// in before the skeleton is defined, and addBridgeMembers runs after it because it extends classes
// by name. The editor's classes arrive later: defineLayoutIconClasses runs before the late
// definitions and addLayoutEditorMembers after them. setWristAttributes then writes into the
// controller that addBridgeMembers defines.
std::map<std::string, std::string> bridgeBases() {
    return {{"DLVSecurePairingHeader", "UIView"},
            {"DLVManualFlowView", "UIView"},
            {"VXRFriendCell", "PNLTableViewCell"}};
}

void addLayoutEditorVariant(SkeletonVariant &variant) {
    // Assignment replaces any superclass the variant already gives for these icon classes, unlike
    // an emplace.
    variant.superclasses["TRNUILayoutIconView"] = "UIView";
    for (const char *icon :
         {"TRNUIFarloResourceGrabberIconView", "TRNUILayoutClockView", "TRNUILayoutCalendarView"})
        variant.superclasses[icon] = "TRNUILayoutIconView";
    // Marking all five as late makes define pass over them, so the first pass sees a host without
    // the editor until defineLate runs.
    variant.late.insert({"TRNUILayoutIconView", "TRNUIFarloResourceGrabberIconView", "TRNUILayoutClockView",
                         "TRNUILayoutCalendarView", "TRNUIFieldOfIconsView"});
}

void addBridgeMembers(axrt::Runtime &runtime) {
    // A skeleton without this class simply goes without the variable.
    if (axrt::Class *wrist = runtime.classNamed("DLVPellitWristSelectionView"))
        wrist->addIvar("_deviceInsignia", "UIImageView");
    // The scanner's view declares nothing, so no skeleton makes it.
    if (!runtime.hasClass("DLVScannerActivityView"))
        runtime.defineClass("DLVScannerActivityView", "PNLActivityIndicatorView");
    // Stops a repeated call, or a class that exists already, from being defined again. The two
    // additions above come before this return, so they still apply.
    if (runtime.hasClass("HVQBridgeCuffetAttributeController"))
        return;
    runtime.defineClass("HVQBridgeCuffetAttributeController", "QOBObject")
        .ivar("_material", "@")
        .ivar("_size", "@")
        .ivar("_edition", "q")
        .method("material", "@", [](const Call &c) { return c.object()->ivar("_material"); })
        .method("size", "@", [](const Call &c) { return c.object()->ivar("_size"); })
        .method("edition", "q", [](const Call &c) { return c.object()->ivar("_edition"); })
        .classMethod("sharedDeviceController", "@",
                     [](const Call &c) {
                         // The single instance is stored on the class itself: the first call
                         // creates it and later calls answer the same object. setWristAttributes
                         // depends on this, as the values it writes are read back through the same
                         // instance.
                         axrt::Class *cls = c.self.classValue();
                         if (cls->associatedValue("shared").isNil())
                             cls->setAssociatedValue("shared", axrt::send(c.self, "new"));
                         return cls->associatedValue("shared");
                     })
        .classMethod("resourceString:material:size:forAttributes:", "@@@@q", [](const Call &c) {
            // Joins the four arguments with dots, so "Name", "gold", "small" and 3 give
            // "Name.gold.small.3". A test can then tell from the answer which material, size and
            // attributes were asked for.
            return Value(c.arg(0).stringOr() + "." + c.arg(1).stringOr() + "." + c.arg(2).stringOr() + "." +
                         std::to_string(c.arg(3).intValue()));
        });
}

void defineLayoutIconClasses(axrt::Runtime &runtime) {
    // The icon view goes first because the calendar view names it as its superclass.
    if (!runtime.hasClass("TRNUILayoutIconView"))
        runtime.defineClass("TRNUILayoutIconView", "UIView");
    if (!runtime.hasClass("TRNUILayoutCalendarView"))
        runtime.defineClass("TRNUILayoutCalendarView", "TRNUILayoutIconView");
}

void addLayoutEditorMembers(axrt::Runtime &runtime) {
    axrt::Class *field = runtime.classNamed("TRNUIFieldOfIconsView");
    const std::pair<const char *, const char *> methods[] = {
        {"beginDraggingView:atPoint:node:", "v@{Point}@"}, {"loadIconViews", "v"}};
    for (const auto &[selector, types] : methods)
        if (field && !field->lookup(axrt::Side::Instance, axrt::sel(selector)))
            field->addMethod(axrt::Side::Instance, selector, types, [](const Call &) { return Value(); });
}

void setWristAttributes(const std::string &material, const std::string &size, int edition) {
    // Call after addBridgeMembers: the shared object is used without a null check, so the
    // controller class must already exist.
    Value shared = axrt::send(Value(axrt::AXSafeClassFromString("HVQBridgeCuffetAttributeController")),
                              "sharedDeviceController");
    shared.objectPointer()->setIvar("_material", material);
    shared.objectPointer()->setIvar("_size", size);
    shared.objectPointer()->setIvar("_edition", edition);
}

} // namespace axhosts::bridge
