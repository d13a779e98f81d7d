// What the kit's files share: the kit class registry, path and index-path objects, and the
// registration of each area's native methods.
#pragma once

#include <axrt/kit.h>
#include <axrt/runtime.h>

#include <Panelry/accessibility_path.h>

namespace axrt {

void markKitClass(const Class *cls);
void clearKitClasses();

// A PNLBezierPath: an accessibility path as an object.
class PathObject final : public Object {
public:
    PathObject(Class *cls, Panelry::AccessibilityPath p) : Object(cls), path(std::move(p)) {}
    Panelry::AccessibilityPath path;
};

// A kit class: Panelry's T under `name`, made as Bridged<T>, marked as the kit's own.
template <typename T> Class *kitClass(Runtime &runtime, const char *name, const char *superclass) {
    Class *cls = runtime.defineClass(name, superclass);
    cls->setAllocator([](Class *c) { return makeBridged<T>(c); });
    markKitClass(cls);
    return cls;
}

// A kit class whose objects Panelry keeps as plain values (images, bar items): made as the Panelry
// object with a peer of `cls`.
Id makePeerObject(Class *cls, const std::shared_ptr<Panelry::Image> &image);
Id makePeerObject(Class *cls, const std::shared_ptr<Panelry::BarButtonItem> &item);
template <typename T> Class *peerKitClass(Runtime &runtime, const char *name, const char *superclass) {
    Class *cls = runtime.defineClass(name, superclass);
    cls->setAllocator([](Class *c) { return makePeerObject(c, std::make_shared<T>()); });
    markKitClass(cls);
    return cls;
}

// The view behind the receiver of a native method (nullptr when the receiver is no T).
template <typename T> T *receiver(const Call &c) { return native<T>(c.self); }
// Whether the receiver is bridged: its native method then runs T's own answer without the virtual
// (which would come back through the runtime).
template <typename T> bool isBridged(const Call &c) {
    Object *o = c.self.objectPointer();
    if constexpr (std::is_same_v<T, Panelry::View>)
        return o && o->isBridgedView();
    else if constexpr (std::is_base_of_v<Panelry::View, T>)
        return o && o->isBridgedView() && dynamic_cast<T *>(o->kitView()) != nullptr;
    else
        return dynamic_cast<T *>(o) != nullptr;
}

// The view (or nil) an argument names, as a strong reference.
inline std::shared_ptr<Panelry::View> viewArg(const Call &c, size_t i) { return viewRefOf(c.arg(i)); }
// An array of the objects of toolkit objects (nil when there are none).
template <typename List> Value objectsOf(const List &list) {
    std::vector<Value> out;
    for (const auto &item : list)
        if (Value v = objectFor(item); !v.isNil())
            out.push_back(std::move(v));
    return out.empty() ? Value() : Value::arrayOf(std::move(out));
}
extern const char *const kElementsKey;
extern const char *const kContainerKey;

// A native method of T: nil when the receiver is no T; `own` is whether T's own answer must be
// called past the virtual (the receiver is bridged).
#define AXRT_NATIVE(T, body)                                                                                 \
    [](const Call &c) -> Value {                                                                             \
        T *t = receiver<T>(c);                                                                               \
        if (!t)                                                                                              \
            return Value();                                                                                  \
        [[maybe_unused]] const bool own = isBridged<T>(c);                                                   \
        body                                                                                                 \
    }
// T's own answer for a bridged receiver, the virtual one for a peer.
#define AXRT_OWN(T, call) (own ? t->T::call : t->call)

// Registration, one area per file.
void registerObjectAccessibility(Runtime &runtime); // QOBObject's attributes in associated storage
void registerViewClasses(Runtime &runtime);         // the view classes and their natives
void registerControllerClasses(Runtime &runtime);   // controllers, navigation and bar items
void registerLayerClasses(Runtime &runtime);        // layers, images, paths, index paths, elements
void registerCoderClasses(Runtime &runtime);        // the keyed coder

} // namespace axrt
