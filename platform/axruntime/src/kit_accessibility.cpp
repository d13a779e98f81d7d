// QOBObject's accessibility attributes: overridable getters and setters. Views keep theirs in
// Panelry (their kit classes answer the getters from there); every other object keeps them in
// associated storage.
#include "kit_internal.h"

#include <axrt/associated.h>
#include <axrt/services.h>

namespace axrt {

namespace {

// Installs the default accessibility natives on the root kit class, where they answer until a
// subclass registers its own. A setter first asks whether the receiver is a view: if so the value
// goes to Panelry, otherwise it is copied into associated storage under one of these keys. The
// plain getters read associated storage only, so a view's value comes back through the getters of
// its own class. A getter and its setter must therefore name the same key.
constexpr const char *kLabel = "AXLabel";
constexpr const char *kValue = "AXValue";
constexpr const char *kHint = "AXHint";
constexpr const char *kTraits = "AXTraits";
constexpr const char *kIsElement = "AXIsElement";
constexpr const char *kIdentifier = "AXIdentifier";
constexpr const char *kFrame = "AXFrame";
constexpr const char *kPath = "AXPath";
constexpr const char *kModal = "AXModal";

// Nil for an empty text: an absent label and an empty one read alike.
Value textOrNil(const std::string &s) { return s.empty() ? Value() : Value(s); }

// The closure keeps the pointer, not a copy of the text, so the key must outlive the registered
// method, as the literals above do.
Imp stored(const char *key) {
    return [key](const Call &c) { return associatedValue(c.self, key); };
}

// A setter that writes a view's Panelry value, or the associated value of any other object.
template <typename OnView> Imp setter(const char *key, OnView onView) {
    return [key, onView](const Call &c) {
        // A view's associated slot is left untouched, so no second copy can drift away from
        // Panelry's value.
        if (Panelry::View *v = viewOf(c.self))
            onView(*v, c.arg(0));
        else
            setAssociatedValue(c.self, key, c.arg(0), AssociationPolicy::Copy);
        return Value();
    };
}

Imp nothing() {
    return [](const Call &) { return Value(); };
}

} // namespace

// The container and element list are kept in associated storage for views too: a view's elements
// may be objects that are no views (layers, regions), which Panelry's own list cannot hold.
const char *const kElementsKey = "AXElements";
// The extern declarations in kit_internal.h give these two external linkage; a namespace-scope
// const would otherwise be private to this translation unit.
const char *const kContainerKey = "AXContainer";

// The root class must already be defined, because it is looked up here and only extended.
void registerObjectAccessibility(Runtime &runtime) {
    Class *root = runtime.classNamed(kit::kObject);
    ClassBuilder b(runtime, root);
    // A type string gives the return type first and then the arguments, leaving out receiver and
    // selector: q@ returns a 64-bit integer and takes an object.
    b.method("accessibilityLabel", "@", stored(kLabel))
        .method("accessibilityUserDefinedLabel", "@",
                [](const Call &c) {
                    // The optional keeps a label that is not set (nil) apart from one set to empty
                    // text (an empty string), which is why textOrNil is not used here.
                    if (Panelry::View *v = viewOf(c.self))
                        return v->userAccessibilityLabel() ? Value(*v->userAccessibilityLabel()) : Value();
                    return associatedValue(c.self, kLabel);
                })
        .method("accessibilityValue", "@", stored(kValue))
        .method("accessibilityHint", "@", stored(kHint))
        .method("accessibilityTraits", "Q",
                [](const Call &c) { return Value(associatedValue(c.self, kTraits).unsignedValue()); })
        .method("isAccessibilityElement", "c",
                [](const Call &c) { return Value(associatedValue(c.self, kIsElement).boolValue()); })
        .method("accessibilityIdentifier", "@",
                [](const Call &c) {
                    if (Panelry::View *v = viewOf(c.self))
                        return textOrNil(v->accessibilityIdentifier());
                    return associatedValue(c.self, kIdentifier);
                })
        .method("accessibilityFrame", "{Rect}",
                [](const Call &c) { return Value(associatedValue(c.self, kFrame).rect().value_or(Rect{})); })
        .method("accessibilityActivationPoint", "{Point}",
                [](const Call &c) {
                    // Sending the message instead of reading kFrame picks up a frame that a
                    // subclass computes. A frame at x 10, y 20 with width 100 and height 40 gives
                    // the point 60, 40.
                    return Value(send(c.self, sel("accessibilityFrame")).rect().value_or(Rect{}).center());
                })
        .method("accessibilityPath", "@", stored(kPath))
        .method("accessibilityElements", "@", stored(kElementsKey))
        .method("accessibilityContainer", "@", stored(kContainerKey))
        .method("accessibilityViewIsModal", "c",
                [](const Call &c) { return Value(associatedValue(c.self, kModal).boolValue()); })
        .method("accessibilityIncrement", "v", nothing())
        .method("accessibilityDecrement", "v", nothing())
        .method("accessibilityActivate", "c", [](const Call &) { return Value(false); })
        .method("accessibilityElementDidBecomeFocused", "v", nothing())
        .method("_accessibilityLoadAccessibilityInformation", "v", nothing())
        .method("accessibilityCompareGeometry:", "q@",
                [](const Call &c) {
                    // The smaller minY sorts first, and minX decides only when both are exactly
                    // equal. A receiver at x 200, y 10 against an argument at x 0, y 20 gives -1,
                    // since y settles it before x is looked at. Both frames are asked for by
                    // message, so overrides count on either side.
                    Rect a = send(c.self, sel("accessibilityFrame")).rect().value_or(Rect{});
                    Rect o = send(c.arg(0), sel("accessibilityFrame")).rect().value_or(Rect{});
                    if (a.minY() != o.minY())
                        return Value(a.minY() < o.minY() ? -1 : 1);
                    if (a.minX() != o.minX())
                        return Value(a.minX() < o.minX() ? -1 : 1);
                    return Value(0);
                })
        .method("setAccessibilityLabel:", "v@",
                setter(kLabel,
                       [](Panelry::View &v, const Value &a) {
                           // Nil must reach Panelry as nullopt, so that
                           // accessibilityUserDefinedLabel can tell it from a label set to empty
                           // text. The other text setters make no such distinction.
                           v.setAccessibilityLabel(a.isNil() ? std::nullopt : std::optional(spokenText(a)));
                       }))
        .method(
            "setAccessibilityValue:", "v@",
            setter(kValue, [](Panelry::View &v, const Value &a) { v.setAccessibilityValue(spokenText(a)); }))
        .method(
            "setAccessibilityHint:", "v@",
            setter(kHint, [](Panelry::View &v, const Value &a) { v.setAccessibilityHint(spokenText(a)); }))
        .method("setAccessibilityTraits:", "vQ",
                setter(kTraits,
                       [](Panelry::View &v, const Value &a) { v.setAccessibilityTraits(a.unsignedValue()); }))
        .method("setIsAccessibilityElement:", "vc",
                setter(kIsElement,
                       [](Panelry::View &v, const Value &a) { v.setIsAccessibilityElement(a.boolValue()); }))
        .method("setAccessibilityIdentifier:", "v@",
                setter(kIdentifier,
                       [](Panelry::View &v, const Value &a) { v.setAccessibilityIdentifier(spokenText(a)); }))
        .method("setAccessibilityFrame:", "v{Rect}",
                setter(kFrame, [](Panelry::View &v, const Value &a) { v.setAccessibilityFrame(a.rect()); }))
        .method("setAccessibilityPath:", "v@",
                setter(kPath, [](Panelry::View &v,
                                 const Value &a) { v.setAccessibilityPath(accessibilityPathOf(a)); }))
        .method("setAccessibilityViewIsModal:", "vc",
                setter(kModal, [](Panelry::View &v,
                                  const Value &a) { v.setAccessibilityViewIsModal(a.boolValue()); }))
        .method("setAccessibilityElements:", "v@",
                [](const Call &c) {
                    // The full list is stored for views too, and the getter answers from it.
                    // Panelry then gets only what accessibilityViewsOf picks out, so without this
                    // step elements that are no views would be lost.
                    setAssociatedValue(c.self, kElementsKey, c.arg(0), AssociationPolicy::Copy);
                    if (Panelry::View *v = viewOf(c.self))
                        v->setAccessibilityElements(accessibilityViewsOf(c.arg(0)));
                    return Value();
                })
        .method("setAccessibilityContainer:", "v@", [](const Call &c) {
            // Held weakly: a container holds its elements, not the other way round.
            Id container = c.arg(0).object();
            // An argument that is no object stores nil, which replaces an earlier container.
            setAssociatedValue(c.self, kContainerKey, container ? Value::weak(container) : Value());
            if (Panelry::View *v = viewOf(c.self))
                v->setAccessibilityContainer(viewRefOf(c.arg(0)));
            return Value();
        });
}

} // namespace axrt
