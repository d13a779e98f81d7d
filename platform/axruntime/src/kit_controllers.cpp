// Controllers, navigation items and bar items of the kit.
#include "kit_internal.h"

#include <Panelry/containers.h>

namespace axrt {

namespace {

using Panelry::BarButtonItem;
using Panelry::NavigationItem;
using Panelry::ViewController;

// Registers the natives through which runtime code drives Panelry's controllers, navigation items
// and bar items. A native finds the Panelry object behind the receiver, calls it, and wraps what
// comes back with objectFor; arguments are unwrapped the same way in the other direction. A
// receiver of the wrong type is answered with nil, false or an empty array. The lifecycle methods
// are a template because each controller class needs natives that call its own C++ body.
template <typename T> void registerLifecycle(ClassBuilder b) {
    b.method("loadView", "v", [](const Call &c) {
         if (T *t = native<T>(c.self)) {
             // A bridged controller's virtual leads back into the runtime, which would find this
             // native again and recurse without end. The qualified call runs T's body directly.
             // For a receiver that is not bridged the virtual call is right, since it reaches a
             // C++ override.
             if (isBridged<T>(c))
                 t->T::loadView();
             else
                 t->loadView();
         }
         return Value();
     }).method("viewDidLoad", "v", [](const Call &c) {
        if (T *t = native<T>(c.self)) {
            if (isBridged<T>(c))
                t->T::viewDidLoad();
            else
                t->viewDidLoad();
        }
        return Value();
    });
}

Value itemOrNil(const Panelry::BarItemRef &item) { return objectFor(item); }

// AXRT_NATIVE supplies t, the receiver as a ViewController, and answers nil when there is none.
// Methods that need another answer are written out: isViewLoaded gives false and
// childViewControllers an empty array.
void registerControllerMethods(ClassBuilder b) {
    b.classMethod("viewControllerForView:", "@@",
                  [](const Call &c) {
                      Panelry::View *v = viewOf(c.arg(0));
                      // Both an argument that is no view and a receiver-less lookup must be
                      // handled before the reference is formed, since viewControllerForView takes
                      // the view by reference.
                      return v ? objectFor(Panelry::viewControllerForView(*v)) : Value();
                  })
        .method("view", "@", AXRT_NATIVE(ViewController, { return objectFor(t->view()); }))
        .method("setView:", "v@",
                AXRT_NATIVE(ViewController,
                            {
                                t->setView(viewRefOf(c.arg(0)));
                                return Value();
                            }))
        .method("isViewLoaded", "c",
                [](const Call &c) {
                    ViewController *vc = native<ViewController>(c.self);
                    return Value(vc && vc->isViewLoaded());
                })
        .method("parentViewController", "@",
                AXRT_NATIVE(ViewController, { return objectFor(t->parentViewController()); }))
        .method("childViewControllers", "@",
                [](const Call &c) {
                    ViewController *vc = native<ViewController>(c.self);
                    std::vector<Value> out;
                    if (vc)
                        for (const auto &child : vc->childViewControllers())
                            out.push_back(objectFor(child.get()));
                    return Value::arrayOf(std::move(out));
                })
        .method("addChildViewController:", "v@",
                [](const Call &c) {
                    ViewController *vc = native<ViewController>(c.self);
                    ViewController *child = native<ViewController>(c.arg(0));
                    // Nothing happens unless both sides are controllers. shared_from_this joins
                    // the ownership that already exists; a new shared pointer made from the raw
                    // one would delete the child a second time.
                    if (vc && child)
                        vc->addChildViewController(child->shared_from_this());
                    return Value();
                })
        .method("navigationController", "@",
                AXRT_NATIVE(ViewController, { return objectFor(t->navigationController()); }))
        .method("presentedViewController", "@",
                AXRT_NATIVE(ViewController, { return objectFor(t->presentedViewController().get()); }))
        .method("navigationItem", "@",
                [](const Call &c) { return navigationItemOf(native<ViewController>(c.self)); })
        .method("title", "@",
                [](const Call &c) {
                    ViewController *vc = native<ViewController>(c.self);
                    // Panelry's title is plain text, so an unset title and an empty one both read
                    // as nil.
                    return vc && !vc->title().empty() ? Value(vc->title()) : Value();
                })
        .method("setTitle:", "v@", AXRT_NATIVE(ViewController, {
                    t->setTitle(c.arg(0).stringOr());
                    return Value();
                }));
}

void registerNavigationItem(Runtime &runtime) {
    // The closures below outlive this function, so they capture this helper by value; a reference
    // would dangle once registration returns.
    auto item = [](const Call &c) { return native<NavigationItem>(c.self); };
    // No allocator is set here, unlike for the bar button class. A controller's navigationItem
    // method hands these objects out.
    runtime.defineClass(kit::kNavigationItem, kit::kObject)
        .method("title", "@",
                [item](const Call &c) {
                    NavigationItem *n = item(c);
                    return n && !n->title().empty() ? Value(n->title()) : Value();
                })
        .method("rightBarButtonItem", "@",
                [item](const Call &c) {
                    NavigationItem *n = item(c);
                    return n ? itemOrNil(n->rightBarButtonItem()) : Value();
                })
        .method("leftBarButtonItem", "@",
                [item](const Call &c) {
                    NavigationItem *n = item(c);
                    return n ? itemOrNil(n->leftBarButtonItem()) : Value();
                })
        .method("backBarButtonItem", "@",
                [item](const Call &c) {
                    NavigationItem *n = item(c);
                    return n ? itemOrNil(n->backBarButtonItem()) : Value();
                })
        .method("setRightBarButtonItem:", "v@",
                [item](const Call &c) {
                    // An argument that is no bar button item, nil included, gives a null b, and
                    // passing nullptr on takes the current item away. The left setter follows the
                    // same rule.
                    BarButtonItem *b = native<BarButtonItem>(c.arg(0));
                    if (NavigationItem *n = item(c))
                        n->setRightBarButtonItem(b ? b->shared_from_this() : nullptr);
                    return Value();
                })
        .method("setLeftBarButtonItem:", "v@", [item](const Call &c) {
            BarButtonItem *b = native<BarButtonItem>(c.arg(0));
            if (NavigationItem *n = item(c))
                n->setLeftBarButtonItem(b ? b->shared_from_this() : nullptr);
            return Value();
        });
}

void registerBarButtonItem(Runtime &runtime) {
    auto item = [](const Call &c) { return native<BarButtonItem>(c.self); };
    // The peer class allocator makes a real Panelry item even for a plain alloc, so the natives
    // below find one behind the receiver.
    ClassBuilder(runtime, peerKitClass<BarButtonItem>(runtime, kit::kBarButtonItem, kit::kObject))
        .classMethod(
            "itemWithCustomView:", "@@",
            [](const Call &c) { return objectFor(BarButtonItem::withCustomView(viewRefOf(c.arg(0)))); })
        .classMethod("itemWithTitle:", "@@",
                     [](const Call &c) {
                         // The style is fixed to Plain, and no handler is passed in the last
                         // argument.
                         return objectFor(BarButtonItem::withTitle(c.arg(0).stringOr(),
                                                                   Panelry::BarItemStyle::Plain, nullptr));
                     })
        .method("title", "@",
                [item](const Call &c) {
                    BarButtonItem *b = item(c);
                    return b && !b->title().empty() ? Value(b->title()) : Value();
                })
        .method("customView", "@",
                [item](const Call &c) {
                    BarButtonItem *b = item(c);
                    return b ? objectFor(b->customView()) : Value();
                })
        .method("isEnabled", "c",
                [item](const Call &c) {
                    BarButtonItem *b = item(c);
                    return Value(b && b->isEnabled());
                })
        .method("accessibilityLabel", "@",
                [item](const Call &c) {
                    // Replaces the root class's native. A bar button item is no view, so the
                    // inherited setter would put the label in associated storage, out of Panelry's
                    // sight. Label and identifier are redirected like this; the hint, value and
                    // other attributes keep the inherited storage.
                    BarButtonItem *b = item(c);
                    return b && !b->accessibilityLabel().empty() ? Value(b->accessibilityLabel()) : Value();
                })
        .method("setAccessibilityLabel:", "v@",
                [item](const Call &c) {
                    if (BarButtonItem *b = item(c))
                        b->setAccessibilityLabel(spokenText(c.arg(0)));
                    // Nil is what a native registered as returning void hands back, whether or not
                    // an item was found.
                    return Value();
                })
        .method("accessibilityIdentifier", "@",
                [item](const Call &c) {
                    BarButtonItem *b = item(c);
                    return b && !b->accessibilityIdentifier().empty() ? Value(b->accessibilityIdentifier())
                                                                      : Value();
                })
        .method("setAccessibilityIdentifier:", "v@", [item](const Call &c) {
            if (BarButtonItem *b = item(c))
                b->setAccessibilityIdentifier(spokenText(c.arg(0)));
            return Value();
        });
}

} // namespace

void registerControllerClasses(Runtime &runtime) {
    // Has to be defined before the navigation controller, which names it as superclass and
    // inherits the methods registered on it.
    Class *controller = kitClass<ViewController>(runtime, kit::kViewController, kit::kObject);
    registerControllerMethods(ClassBuilder(runtime, controller));
    registerLifecycle<ViewController>(ClassBuilder(runtime, controller));
    Class *navigation =
        kitClass<Panelry::NavigationController>(runtime, kit::kNavigationController, kit::kViewController);
    // Registered again for the subclass because the qualified call is bound to T at compile time.
    // With only the inherited natives, a bridged navigation controller would run ViewController's
    // loadView and viewDidLoad and skip any that NavigationController defines.
    registerLifecycle<Panelry::NavigationController>(ClassBuilder(runtime, navigation));
    registerNavigationItem(runtime);
    registerBarButtonItem(runtime);
}

} // namespace axrt
