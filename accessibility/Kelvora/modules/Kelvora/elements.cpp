// The slice and bar elements: their own properties, and frame and label asked of their delegate.
#include "elements.h"

#include "kelvora.h"

#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/message.h>
#include <axrt/safe_category.h>

using axrt::Call;
using axrt::Value;

namespace kelvora {

namespace {

// Describes the two element classes, registers them during static initialization and creates their
// instances. The classes share their frame and label methods, which send the element itself to its
// delegate, and differ in the properties that the accessors here tie to instance variables. The
// maker fills those properties after creation and finds them again when the element comes back to
// it as an argument.
axrt::MethodSpec getter(const char *selector, const char *types, const char *ivar) {
    return {axrt::Side::Instance, selector, types, [ivar](const Call &c) { return c.object()->ivar(ivar); }};
}

// The lambda captures the pointer and not the text, here as in the getter, so the name has to
// outlive the registered method; string literals do.
axrt::MethodSpec setter(const char *selector, const char *types, const char *ivar) {
    return {axrt::Side::Instance, selector, types, [ivar](const Call &c) {
                c.object()->setIvar(ivar, c.arg(0));
                return Value();
            }};
}

// Returns a new list on each call, so each class can append its own accessors without touching the
// other's.
std::vector<axrt::MethodSpec> delegatedAnswers() {
    return {getter("accessibilityDelegate", "@", "_accessibilityDelegate"),
            {axrt::Side::Instance, "accessibilityFrame", "{Rect}",
             [](const Call &c) {
                 Value delegate = c.object()->ivar("_accessibilityDelegate");
                 Value frame = axrt::safeSend(delegate, axrt::sel("accessibilityFrame:"), {&c.self, 1});
                 // A delegate that is gone or gives no rectangle leaves the frame to the base
                 // class. The label below has no such fallback and is whatever the delegate's
                 // answer was.
                 return frame.rect() ? frame : c.callSuper();
             }},
            {axrt::Side::Instance, "accessibilityLabel", "@", [](const Call &c) {
                 Value delegate = c.object()->ivar("_accessibilityDelegate");
                 return axrt::safeSend(delegate, axrt::sel("accessibilityLabel:"), {&c.self, 1});
             }}};
}

axrt::ClassSpec sliceElement() {
    axrt::ClassSpec spec{kSliceElementClass,
                         axrt::kit::kAccessibilityElement,
                         {{"_sliceIndex", "Q"}, {"_accessibilityDelegate", "@"}},
                         delegatedAnswers()};
    spec.methods.push_back(getter("sliceIndex", "Q", "_sliceIndex"));
    spec.methods.push_back(setter("setSliceIndex:", "vQ", "_sliceIndex"));
    return spec;
}

axrt::ClassSpec barElement() {
    axrt::ClassSpec spec{kBarElementClass,
                         axrt::kit::kAccessibilityElement,
                         {{"_barPoint", "{Point}"}, {"_barDate", "QOBDate"}, {"_accessibilityDelegate", "@"}},
                         delegatedAnswers()};
    spec.methods.push_back(getter("barPoint", "{Point}", "_barPoint"));
    spec.methods.push_back(setter("setBarPoint:", "v{Point}", "_barPoint"));
    spec.methods.push_back(getter("barDate", "@", "_barDate"));
    spec.methods.push_back(setter("setBarDate:", "v@", "_barDate"));
    return spec;
}

// Registration is a side effect of initializing these constants; makeDelegatedElement then finds
// the classes by name.
[[maybe_unused]] const bool kSliceRegistered = axcommon::registerClass(sliceElement());
[[maybe_unused]] const bool kBarRegistered = axcommon::registerClass(barElement());

} // namespace

Value makeDelegatedElement(const char *className, const Value &maker) {
    Value element = axrt::send(Value(axrt::AXSafeClassFromString(className)), "new");
    axrt::send(element, "setAccessibilityContainer:", maker);
    // Written straight into the variable because the classes offer a getter for the delegate but
    // no setter.
    if (axrt::Object *object = element.objectPointer())
        object->setIvar("_accessibilityDelegate", Value::weak(maker.object()));
    return element;
}

} // namespace kelvora
