// Layers, images, paths, index paths and accessibility elements of the kit.
#include "kit_internal.h"

#include <axrt/associated.h>

#include <Panelry/accessibility.h>

namespace axrt {

// Defines runtime classes whose methods reach Panelry objects through native<T>() and turn the
// results back into runtime values with objectFor() and objectsOf(). Some answers, such as a
// frame, a list of elements or a delegate, can also be stored on the runtime object as associated
// values, which are looked up before the toolkit is asked. Paths and index paths wrap no toolkit
// object: one holds a path, the other two ivars. registerLayerClasses() runs the steps in order,
// because the delegate step extends the class that the element step, declared here, creates.
void registerElementClass(Runtime &runtime);

namespace {

using Panelry::Layer;

// shared_from_this() needs a layer that a shared_ptr already owns. A value that is not a layer
// gives null, which addSublayer: takes as nothing to add.
Panelry::LayerRef layerRefOf(const Value &v) {
    Layer *l = native<Layer>(v);
    return l ? l->shared_from_this() : nullptr;
}

// One key shared by the setter, the getter and the two methods that ask the delegate; they must
// agree on it.
constexpr const char *kDelegateKey = "AXDelegate";

void registerLayers(Runtime &runtime) {
    // Layer is defined before TextLayer because the text layer names it as its superclass.
    ClassBuilder layer(runtime, kitClass<Layer>(runtime, kit::kLayer, kit::kObject));
    layer.method("frame", "{Rect}", AXRT_NATIVE(Layer, { return Value(t->frame()); }))
        .method("setFrame:", "v{Rect}",
                AXRT_NATIVE(Layer,
                            {
                                t->setFrame(c.arg(0).rect().value_or(Rect{}));
                                return Value();
                            }))
        .method("bounds", "{Rect}", AXRT_NATIVE(Layer, { return Value(t->bounds()); }))
        .method("sublayers", "@",
                [](const Call &c) {
                    Layer *l = native<Layer>(c.self);
                    Value list = l ? objectsOf(l->sublayers()) : Value();
                    // A layer without sublayers answers an empty array, so callers can count or
                    // loop without testing for nil.
                    return list.isNil() ? Value::arrayOf() : list;
                })
        .method("superlayer", "@", AXRT_NATIVE(Layer, { return objectFor(t->superlayer()); }))
        .method("addSublayer:", "v@",
                [](const Call &c) {
                    Layer *l = native<Layer>(c.self);
                    // Both sides must be real layers; a nil or foreign argument leaves the tree as
                    // it was.
                    if (auto child = layerRefOf(c.arg(0)); l && child)
                        l->addSublayer(child);
                    return Value();
                })
        .method("removeFromSuperlayer", "v",
                AXRT_NATIVE(Layer,
                            {
                                t->removeFromSuperlayer();
                                return Value();
                            }))
        .method("contents", "@", AXRT_NATIVE(Layer, { return objectFor(t->contents()); }))
        .method("setContents:", "v@",
                AXRT_NATIVE(Layer,
                            {
                                t->setContents(imageOf(c.arg(0)));
                                return Value();
                            }))
        .method("isHidden", "c",
                [](const Call &c) {
                    Layer *l = native<Layer>(c.self);
                    return Value(l && l->isHidden());
                })
        // A layer's place on the screen, unless one was set.
        .method("accessibilityFrame", "{Rect}", [](const Call &c) {
            Value stored = associatedValue(c.self, "AXFrame");
            // A stored value that is not a rect falls through to the computed frame, just as a
            // missing one does.
            if (auto r = stored.rect())
                return Value(*r);
            Layer *l = native<Layer>(c.self);
            // Bounds are in the layer's own coordinates, so they are converted to the window's
            // before they are returned.
            return Value(l ? l->convertRectToWindow(l->bounds()) : Rect{});
        });
    ClassBuilder(runtime, kitClass<Panelry::TextLayer>(runtime, kit::kTextLayer, kit::kLayer))
        .method("string", "@",
                [](const Call &c) {
                    auto *l = native<Panelry::TextLayer>(c.self);
                    // An empty string is answered as nil, so a caller cannot tell a cleared text
                    // from one that was never set.
                    return l && !l->string().empty() ? Value(l->string()) : Value();
                })
        .method("setString:", "v@", [](const Call &c) {
            if (auto *l = native<Panelry::TextLayer>(c.self))
                l->setString(c.arg(0).stringOr());
            return Value();
        });
}

void registerImages(Runtime &runtime) {
    // The two class methods pass through objectFor(), which turns a null image into nil, so a
    // failed lookup by name gives nil and not an empty peer.
    ClassBuilder(runtime, peerKitClass<Panelry::Image>(runtime, kit::kImage, kit::kObject))
        .classMethod(
            "imageWithSize:", "@{Size}",
            [](const Call &c) { return objectFor(Panelry::Image::blank(c.arg(0).size().value_or(Size{}))); })
        .classMethod("imageNamed:", "@@",
                     [](const Call &c) { return objectFor(Panelry::Image::named(c.arg(0).stringOr())); })
        .method("size", "{Size}",
                [](const Call &c) {
                    auto *i = native<Panelry::Image>(c.self);
                    return i ? Value(i->size()) : Value();
                })
        .method("accessibilityLabel", "@",
                [](const Call &c) {
                    auto *i = native<Panelry::Image>(c.self);
                    return i && !i->accessibilityLabel().empty() ? Value(i->accessibilityLabel()) : Value();
                })
        .method("setAccessibilityLabel:", "v@",
                [](const Call &c) {
                    // spokenText() also accepts values that are not strings, using their
                    // description; nil becomes an empty label, which the getter answers as nil.
                    if (auto *i = native<Panelry::Image>(c.self))
                        i->setAccessibilityLabel(spokenText(c.arg(0)));
                    return Value();
                })
        .method("accessibilityElements", "@",
                [](const Call &c) {
                    // The stored list wins because it can hold objects the image cannot. After
                    // setting nil the image's own list is used again.
                    Value stored = associatedValue(c.self, kElementsKey);
                    if (!stored.isNil())
                        return stored;
                    auto *i = native<Panelry::Image>(c.self);
                    return i ? objectsOf(i->accessibilityElements()) : Value();
                })
        .method("setAccessibilityElements:", "v@", [](const Call &c) {
            // The list is kept twice: whole for runtime callers, and as views for the image. With
            // two views and a string, the getter returns three items while the image is given two
            // views.
            setAssociatedValue(c.self, kElementsKey, c.arg(0), AssociationPolicy::Copy);
            if (auto *i = native<Panelry::Image>(c.self))
                i->setAccessibilityElements(accessibilityViewsOf(c.arg(0)));
            return Value();
        });
}

void registerValues(Runtime &runtime) {
    using Panelry::AccessibilityPath;
    runtime.defineClass(kit::kBezierPath, kit::kObject)
        .classMethod("bezierPathWithRect:", "@{Rect}",
                     [](const Call &c) {
                         // An argument that is not a rect gives a path over the zero rect, not
                         // nil.
                         return pathObject(AccessibilityPath::rectangle(c.arg(0).rect().value_or(Rect{})));
                     })
        .classMethod("bezierPathWithArcCenter:radius:startAngle:endAngle:clockwise:", "@{Point}dddc",
                     [](const Call &c) {
                         // Radius and angles go to arc() unconverted, in the order of the
                         // selector's parts.
                         return pathObject(AccessibilityPath::arc(
                             c.arg(0).point().value_or(Point{}), c.arg(1).doubleValue(),
                             c.arg(2).doubleValue(), c.arg(3).doubleValue(), c.arg(4).boolValue()));
                     })
        .method("bounds", "{Rect}", [](const Call &c) {
            auto path = accessibilityPathOf(c.self);
            return Value(path ? path->bounds() : Rect{});
        });
    // row and item read the same ivar, so an index path made for section 1, row 4 answers 4 to
    // both. indexPathObject() fills the ivars by these names, so a rename must be made there too.
    runtime.defineClass(kit::kIndexPath, kit::kObject)
        .ivar("section", "q")
        .ivar("row", "q")
        .method("section", "q", [](const Call &c) { return c.object()->ivar("section"); })
        .method("row", "q", [](const Call &c) { return c.object()->ivar("row"); })
        .method("item", "q", [](const Call &c) { return c.object()->ivar("row"); });
}

// An element asks its delegate (a runtime object) for its frame and label, unless they were set.
void registerElementDelegate(Runtime &runtime) {
    // Looks the class up by name, so registerElementClass() must have run. The frame and label
    // methods below use selectors that registerViewAccessors() has already given this class.
    ClassBuilder(runtime, runtime.classNamed(kit::kAccessibilityElement))
        .method("accessibilityDelegate", "@",
                [](const Call &c) { return Value(associatedValue(c.self, kDelegateKey).object()); })
        .method("setAccessibilityDelegate:", "v@",
                [](const Call &c) {
                    Id delegate = c.arg(0).object();
                    // Held weakly, so an element does not keep its delegate alive and a delegate
                    // that owns its elements forms no cycle. Passing nil stores nil, which drops
                    // the old delegate.
                    setAssociatedValue(c.self, kDelegateKey, delegate ? Value::weak(delegate) : Value());
                    return Value();
                })
        .method("accessibilityFrame", "{Rect}",
                [](const Call &c) {
                    auto *e = native<Panelry::AccessibilityElement>(c.self);
                    if (!e)
                        return Value(Rect{});
                    // Order of answers: a frame set on the element, then the delegate's, then the
                    // element's own.
                    if (e->explicitAccessibilityFrame())
                        return Value(*e->explicitAccessibilityFrame());
                    static const Sel ask = sel("accessibilityFrame:");
                    Value delegate = associatedValue(c.self, kDelegateKey);
                    // Once the delegate responds its answer is final: one that is not a rect gives
                    // the zero rect, not the element's own frame.
                    if (respondsToSelector(delegate, ask))
                        return Value(send(delegate, ask, c.self).rect().value_or(Rect{}));
                    // The qualified call runs AccessibilityElement's own code, so an override that
                    // sends this selector is not entered again from here.
                    return Value(e->Panelry::AccessibilityElement::accessibilityFrame());
                })
        .method("accessibilityLabel", "@", [](const Call &c) {
            auto *e = native<Panelry::AccessibilityElement>(c.self);
            if (!e)
                return Value();
            // A label that was set is returned even when empty, while the element's own empty
            // label becomes nil below.
            if (e->userAccessibilityLabel())
                return Value(*e->userAccessibilityLabel());
            static const Sel ask = sel("accessibilityLabel:");
            Value delegate = associatedValue(c.self, kDelegateKey);
            // The delegate's answer is passed on untouched, so its nil hides the element's own
            // label.
            if (respondsToSelector(delegate, ask))
                return send(delegate, ask, c.self);
            std::string own = e->Panelry::AccessibilityElement::accessibilityLabel();
            return own.empty() ? Value() : Value(own);
        });
}

} // namespace

void registerLayerClasses(Runtime &runtime) {
    registerLayers(runtime);
    registerImages(runtime);
    registerValues(runtime);
    // Must come before registerElementDelegate(), which looks up the class made here and adds its
    // frame and label methods after the general ones.
    registerElementClass(runtime);
    registerElementDelegate(runtime);
}

} // namespace axrt
