// The kit: Panelry's objects as objects of the runtime.
//
// An object made through the runtime for a kit class or a host subclass of one is a Bridged<T> of
// Panelry's T: one allocation that is both the toolkit object and the runtime object. Its
// accessibility answers (and layoutSubviews, loadView, viewDidLoad) go through the runtime, so a
// category installed on the class, or the host's own override, answers where Panelry asks (the
// driver's dump, the element walk); the kit's native method runs T's own answer. An object Panelry
// made itself gets a peer on first use, kept in the object's runtime-peer slot for its life.
//
// Invariants:
// - Every handle to a kit object shares the toolkit object's ownership: a value holding a view
//   keeps the view alive, and a peer lives exactly as long as its view.
// - A routed answer that raises falls back to T's own answer (logged at debug): Panelry never sees
//   an exception from the runtime.
// - Main thread only, as Panelry is.
#pragma once

#include <axrt/KitNames.h>
#include <axrt/message.h>

#include <Panelry/accessibility_element.h>
#include <Panelry/bar_items.h>
#include <Panelry/layer.h>
#include <Panelry/view.h>
#include <Panelry/view_controller.h>

#include <memory>
#include <type_traits>

namespace axrt {

// A runtime object standing for a toolkit object Panelry made (peers live in the object's slot).
template <typename T> class Peer final : public Object {
public:
    Peer(Class *cls, T *native) : Object(cls), native_(native) {
        if constexpr (std::is_base_of_v<Panelry::View, T>)
            setKitView(native, false);
    }
    T *native() const { return native_; }

private:
    T *native_;
};

// The toolkit family a kit type belongs to (its peers are Peer<family>).
template <typename T> struct KitFamily {
    using type = std::conditional_t<
        std::is_base_of_v<Panelry::View, T>, Panelry::View,
        std::conditional_t<std::is_base_of_v<Panelry::ViewController, T>, Panelry::ViewController,
                           std::conditional_t<std::is_base_of_v<Panelry::Layer, T>, Panelry::Layer,
                                              std::conditional_t<std::is_base_of_v<Panelry::BarButtonItem, T>,
                                                                 Panelry::BarButtonItem, T>>>>;
};

// The toolkit object behind a value, when it is a T (bridged or a peer), else nullptr.
template <typename T> T *native(const Value &value) {
    Object *o = value.objectPointer();
    if (!o)
        return nullptr;
    if constexpr (std::is_same_v<T, Panelry::View>) {
        return o->kitView();
    } else if constexpr (std::is_base_of_v<Panelry::View, T>) {
        Panelry::View *view = o->kitView();
        return view ? dynamic_cast<T *>(view) : nullptr;
    } else {
        if (auto *t = dynamic_cast<T *>(o))
            return t;
        using Family = typename KitFamily<T>::type;
        if (auto *p = dynamic_cast<Peer<Family> *>(o))
            return dynamic_cast<T *>(p->native());
        return nullptr;
    }
}
inline Panelry::View *viewOf(const Value &value) { return native<Panelry::View>(value); }
// A strong reference to the view behind a value.
std::shared_ptr<Panelry::View> viewRefOf(const Value &value);
Panelry::ImageRef imageOf(const Value &value);

// The runtime object of a toolkit object (its bridged self, or its peer, made on first use);
// nil for nullptr.
Value objectFor(const Panelry::View *view);
Value objectFor(const std::shared_ptr<Panelry::View> &view);
Value objectFor(const Panelry::ViewController *controller);
Value objectFor(const Panelry::Layer *layer);
Value objectFor(const Panelry::LayerRef &layer);
Value objectFor(const Panelry::BarItemRef &item);
Value objectFor(const Panelry::ImageRef &image);
// The navigation item of a controller, as an object.
Value navigationItemOf(Panelry::ViewController *controller);

// A PNLBezierPath object for a path, and a PNLIndexPath for a section and row.
Value pathObject(Panelry::AccessibilityPath path);
Value indexPathObject(int section, int row);

// Whether the class is one of the kit's own (not a host subclass).
bool isKitClass(const Class *cls);
// Whether the method a receiver's selector finds is the kit's native one (no host method and no
// installed category answers it).
bool answersNatively(const Object &object, Sel selector);

void logRoutedFailure(const char *what);

// What every bridged toolkit object shares: it is both T and an Object of `cls`, and sends its
// routed answers through the runtime.
template <typename T> class BridgedBase : public T, public Object {
public:
    template <typename... A>
    explicit BridgedBase(Class *cls, A &&...args) : T(std::forward<A>(args)...), Object(cls) {
        if constexpr (std::is_base_of_v<Panelry::View, T>)
            setKitView(static_cast<Panelry::View *>(this), true);
    }

protected:
    // The runtime's answer for the selector, or T's own while the object has no handle (during
    // construction and destruction) or when the answer raises.
    template <typename R, typename Own, typename Convert>
    R route(const char *selector, Own own, Convert convert) const {
        Id me = self();
        if (!me)
            return own();
        try {
            return convert(send(Value(me), sel(selector)));
        } catch (...) {
            logRoutedFailure(selector);
            return own();
        }
    }
    template <typename Own> void action(const char *selector, Own own) const {
        Id me = self();
        if (!me) {
            own();
            return;
        }
        try {
            send(Value(me), sel(selector));
        } catch (...) {
            logRoutedFailure(selector);
        }
    }
    // A kit class answers T's own name; a host subclass its own.
    std::string runtimeClassName() const { return isKitClass(isa()) ? T::className() : isa()->name(); }
};

std::string spokenText(const Value &value);
// Reading runtime answers back into toolkit values.
std::optional<Panelry::AccessibilityPath> accessibilityPathOf(const Value &value);
std::vector<Panelry::ViewRef> accessibilityViewsOf(const Value &value);

template <typename T> class BridgedView final : public BridgedBase<T> {
    using B = BridgedBase<T>;

public:
    using B::B;
    std::string className() const override { return B::runtimeClassName(); }

    bool isAccessibilityElement() const override {
        return B::template route<bool>(
            "isAccessibilityElement", [&] { return T::isAccessibilityElement(); },
            [](const Value &v) { return v.boolValue(); });
    }
    std::string accessibilityLabel() const override {
        return B::template route<std::string>(
            "accessibilityLabel", [&] { return T::accessibilityLabel(); }, &spokenText);
    }
    std::optional<std::string> assignedAccessibilityLabel() const override {
        static const Sel s = sel("accessibilityLabel");
        if (answersNatively(*this, s))
            return T::assignedAccessibilityLabel();
        return accessibilityLabel();
    }
    std::string accessibilityValue() const override {
        return B::template route<std::string>(
            "accessibilityValue", [&] { return T::accessibilityValue(); }, &spokenText);
    }
    std::string accessibilityHint() const override {
        return B::template route<std::string>(
            "accessibilityHint", [&] { return T::accessibilityHint(); }, &spokenText);
    }
    Panelry::AccessibilityTraits accessibilityTraits() const override {
        return B::template route<Panelry::AccessibilityTraits>(
            "accessibilityTraits", [&] { return T::accessibilityTraits(); },
            [](const Value &v) { return v.unsignedValue(); });
    }
    Rect accessibilityFrame() const override {
        return B::template route<Rect>(
            "accessibilityFrame", [&] { return T::accessibilityFrame(); },
            [](const Value &v) { return v.rect().value_or(Rect{}); });
    }
    Point accessibilityActivationPoint() const override {
        return B::template route<Point>(
            "accessibilityActivationPoint", [&] { return T::accessibilityActivationPoint(); },
            [](const Value &v) { return v.point().value_or(Point{}); });
    }
    std::optional<Panelry::AccessibilityPath> accessibilityPath() const override {
        return B::template route<std::optional<Panelry::AccessibilityPath>>(
            "accessibilityPath", [&] { return T::accessibilityPath(); }, &accessibilityPathOf);
    }
    std::vector<Panelry::ViewRef> accessibilityElements() const override {
        return B::template route<std::vector<Panelry::ViewRef>>(
            "accessibilityElements", [&] { return T::accessibilityElements(); }, &accessibilityViewsOf);
    }
    Panelry::View *accessibilityContainer() const override {
        return B::template route<Panelry::View *>(
            "accessibilityContainer", [&] { return T::accessibilityContainer(); },
            [](const Value &v) { return viewOf(v); });
    }
    bool accessibilityViewIsModal() const override {
        return B::template route<bool>(
            "accessibilityViewIsModal", [&] { return T::accessibilityViewIsModal(); },
            [](const Value &v) { return v.boolValue(); });
    }
    void accessibilityIncrement() override {
        B::action("accessibilityIncrement", [&] { T::accessibilityIncrement(); });
    }
    void accessibilityDecrement() override {
        B::action("accessibilityDecrement", [&] { T::accessibilityDecrement(); });
    }
    bool accessibilityActivate() override {
        return B::template route<bool>(
            "accessibilityActivate", [&] { return T::accessibilityActivate(); },
            [](const Value &v) { return v.boolValue(); });
    }
    void accessibilityElementDidBecomeFocused() override {
        B::action("accessibilityElementDidBecomeFocused", [&] { T::accessibilityElementDidBecomeFocused(); });
    }
    void layoutSubviews() override {
        B::action("layoutSubviews", [&] { T::layoutSubviews(); });
    }
};

template <typename T> class BridgedController final : public BridgedBase<T> {
    using B = BridgedBase<T>;

public:
    using B::B;
    std::string className() const override { return B::runtimeClassName(); }
    void loadView() override {
        B::action("loadView", [&] { T::loadView(); });
    }
    void viewDidLoad() override {
        B::action("viewDidLoad", [&] { T::viewDidLoad(); });
    }
};

template <typename T> class BridgedLayer final : public BridgedBase<T> {
    using B = BridgedBase<T>;

public:
    using B::B;
    std::string className() const override { return B::runtimeClassName(); }
};

template <typename T> class BridgedPlain final : public BridgedBase<T> {
public:
    using BridgedBase<T>::BridgedBase;
};

template <typename T>
using Bridged =
    std::conditional_t<std::is_base_of_v<Panelry::View, T>, BridgedView<T>,
                       std::conditional_t<std::is_base_of_v<Panelry::ViewController, T>, BridgedController<T>,
                                          std::conditional_t<std::is_base_of_v<Panelry::Layer, T>,
                                                             BridgedLayer<T>, BridgedPlain<T>>>>;

// Makes a kit object of `cls` (a kit class or a host subclass) as a Bridged<T>.
template <typename T, typename... A> Id makeBridged(Class *cls, A &&...args) {
    auto object = std::make_shared<Bridged<T>>(cls, std::forward<A>(args)...);
    Id id(object, static_cast<Object *>(object.get()));
    id->bindSelf(id);
    return id;
}

} // namespace axrt
