// Toolkit objects as runtime objects: peers made on first use, handles that share the toolkit
// object's ownership, and reading runtime answers back into toolkit values.
#include <axrt/kit.h>

#include <axrt/runtime.h>

#include "kit_internal.h"

#include <Panelry/application.h>
#include <Panelry/containers.h>
#include <Panelry/scroll_view.h>
#include <Panelry/table_view.h>
#include <Panelry/text_input.h>

#include <foundation/log.h>

#include <set>

namespace axrt {

namespace {

// Maps toolkit objects to runtime objects and back. Going out, objectFor() returns a bridged
// object as itself, and otherwise finds or makes a peer in the slot the native object carries,
// choosing the class by the object's dynamic type. Coming back, small readers take views, images
// and paths out of runtime values and give null, nullopt or an empty list when the kind is wrong.
// The set of kit classes kept here lets answersNatively() tell the toolkit's own methods from
// overrides.
std::set<const Class *> &kitClasses() {
    static std::set<const Class *> classes;
    return classes;
}

// The peer kept in the object's slot, made on first use; a handle to it shares `owner`'s
// ownership when the object has one.
template <typename T> Value peerHandle(const T *native, Class *cls, std::shared_ptr<const void> owner) {
    auto &slot = native->runtimePeer();
    // The static cast is sound only if a slot is always filled with the same T. That is why
    // callers name the base type, as in peerHandle<Panelry::View>, even for a button.
    std::shared_ptr<Peer<T>> peer = std::static_pointer_cast<Peer<T>>(slot);
    if (!peer) {
        // The class counts only here; once a peer exists, a different cls passed later has no
        // effect.
        peer = std::make_shared<Peer<T>>(cls, const_cast<T *>(native));
        native->setRuntimePeer(peer);
        // The handle points at the peer but counts on the native object. The native object holds
        // the peer in its slot, so keeping the first alive keeps both. Without an owner the handle
        // counts on the peer alone.
        Id handle = owner ? Id(std::const_pointer_cast<void>(owner), static_cast<Object *>(peer.get()))
                          : Id(peer, static_cast<Object *>(peer.get()));
        peer->bindSelf(handle);
        return Value(handle);
    }
    if (Id self = peer->self())
        return Value(self);
    return Value(Id(peer, static_cast<Object *>(peer.get())));
}

template <typename T>
Value peerHandle(const T *native, const char *className, std::shared_ptr<const void> owner) {
    return peerHandle(native, Runtime::shared().classNamed(className), std::move(owner));
}

const char *kitClassNameFor(const Panelry::View &view) {
    using namespace Panelry;
    // The first match wins, so specific types are tested before general ones. A TableView tested
    // after ScrollView would be given the scroll view's class, and a Button after Control the
    // control's. A type with no test of its own gets the nearest one listed, down to kView.
    if (dynamic_cast<const AccessibilityElement *>(&view))
        return kit::kAccessibilityElement;
    if (dynamic_cast<const Window *>(&view))
        return kit::kWindow;
    if (dynamic_cast<const TableViewCell *>(&view))
        return kit::kTableViewCell;
    if (dynamic_cast<const TableView *>(&view))
        return kit::kTableView;
    if (dynamic_cast<const CollectionView *>(&view))
        return kit::kCollectionView;
    if (dynamic_cast<const ScrollView *>(&view))
        return kit::kScrollView;
    if (dynamic_cast<const TextField *>(&view))
        return kit::kTextField;
    if (dynamic_cast<const TextView *>(&view))
        return kit::kTextView;
    if (dynamic_cast<const Button *>(&view))
        return kit::kButton;
    if (dynamic_cast<const Switch *>(&view))
        return kit::kSwitch;
    if (dynamic_cast<const PageControl *>(&view))
        return kit::kPageControl;
    if (dynamic_cast<const Control *>(&view))
        return kit::kControl;
    if (dynamic_cast<const Label *>(&view))
        return kit::kLabel;
    if (dynamic_cast<const ImageView *>(&view))
        return kit::kImageView;
    if (dynamic_cast<const ActivityIndicatorView *>(&view))
        return kit::kActivityIndicator;
    if (dynamic_cast<const ProgressView *>(&view))
        return kit::kProgressView;
    return kit::kView;
}

} // namespace

void markKitClass(const Class *cls) { kitClasses().insert(cls); }
// After this answersNatively() is false for each object until classes are marked again.
void clearKitClasses() { kitClasses().clear(); }
bool isKitClass(const Class *cls) { return kitClasses().count(cls) > 0; }

bool answersNatively(const Object &object, Sel selector) {
    const Method *m = object.isa()->lookup(Side::Instance, selector);
    // True when the method found was installed by nobody in particular and belongs to a marked
    // class. A method overridden in an unmarked subclass has that subclass as its owner, so it
    // gives false; so does a selector that is not found.
    return m && m->installedBy.empty() && isKitClass(m->owner);
}

void logRoutedFailure(const char *what) {
    // `what` is joined to a std::string, so it must not be null.
    platform::log::toSystemLog(platform::log::Level::Debug, "AXRuntime",
                               std::string("an answer for ") + what + " raised; the toolkit's own is used");
}

std::string spokenText(const Value &value) {
    if (const std::string *s = value.string())
        return *s;
    return value.isNil() ? std::string() : value.description();
}

std::shared_ptr<Panelry::View> viewRefOf(const Value &value) {
    Panelry::View *v = viewOf(value);
    // Throws std::bad_weak_ptr for a view that no shared_ptr owns; objectFor() below locks a weak
    // pointer instead and accepts such views.
    return v ? v->shared_from_this() : nullptr;
}

Value objectFor(const Panelry::View *view) {
    if (!view)
        return {};
    // A bridged view is a runtime object already; a peer would give it a second identity.
    if (auto *bridged = dynamic_cast<const Object *>(view))
        return Value(bridged->self());
    return peerHandle<Panelry::View>(view, kitClassNameFor(*view), view->weak_from_this().lock());
}

Value objectFor(const std::shared_ptr<Panelry::View> &view) { return objectFor(view.get()); }

Value objectFor(const Panelry::ViewController *controller) {
    if (!controller)
        return {};
    if (auto *bridged = dynamic_cast<const Object *>(controller))
        return Value(bridged->self());
    const char *name = dynamic_cast<const Panelry::NavigationController *>(controller)
                           ? kit::kNavigationController
                           : kit::kViewController;
    return peerHandle<Panelry::ViewController>(controller, name, controller->weak_from_this().lock());
}

Value objectFor(const Panelry::Layer *layer) {
    if (!layer)
        return {};
    if (auto *bridged = dynamic_cast<const Object *>(layer))
        return Value(bridged->self());
    const char *name = dynamic_cast<const Panelry::TextLayer *>(layer) ? kit::kTextLayer : kit::kLayer;
    return peerHandle<Panelry::Layer>(layer, name, layer->weak_from_this().lock());
}

Value objectFor(const Panelry::LayerRef &layer) { return objectFor(layer.get()); }

Value objectFor(const Panelry::BarItemRef &item) {
    if (!item)
        return {};
    return peerHandle<Panelry::BarButtonItem>(item.get(), kit::kBarButtonItem, item);
}

Value objectFor(const Panelry::ImageRef &image) {
    if (!image)
        return {};
    return peerHandle<Panelry::Image>(image.get(), kit::kImage, image);
}

Panelry::ImageRef imageOf(const Value &value) {
    // A peer's handle shares the image's ownership.
    if (auto *image = native<Panelry::Image>(value))
        return Panelry::ImageRef(value.object(), image);
    return nullptr;
}

Id makePeerObject(Class *cls, const std::shared_ptr<Panelry::Image> &image) {
    // The image must not be null, since peerHandle() reads its slot at once. If it already has a
    // peer, that peer is returned whatever cls says.
    return peerHandle<Panelry::Image>(image.get(), cls, image).object();
}

Id makePeerObject(Class *cls, const std::shared_ptr<Panelry::BarButtonItem> &item) {
    return peerHandle<Panelry::BarButtonItem>(item.get(), cls, item).object();
}

Value navigationItemOf(Panelry::ViewController *controller) {
    if (!controller)
        return {};
    // Made afresh each time: the item has no state of its own here, and keeping one would tie the
    // controller to itself.
    auto peer = std::make_shared<Peer<Panelry::NavigationItem>>(
        Runtime::shared().classNamed(kit::kNavigationItem), &controller->navigationItem());
    auto owner = controller->weak_from_this().lock();
    // The peer points at an item inside the controller, so the handle has to hold both: the peer
    // because no slot keeps it, and the controller because the item lives in it.
    struct Keep {
        std::shared_ptr<Peer<Panelry::NavigationItem>> peer;
        std::shared_ptr<Panelry::ViewController> owner;
    };
    auto keep = std::make_shared<Keep>(Keep{peer, owner});
    Id handle(keep, static_cast<Object *>(peer.get()));
    peer->bindSelf(handle);
    return Value(handle);
}

std::optional<Panelry::AccessibilityPath> accessibilityPathOf(const Value &value) {
    // Also covers nil, since a dynamic_cast of a null pointer gives null.
    if (auto *p = dynamic_cast<PathObject *>(value.objectPointer()))
        return p->path;
    return std::nullopt;
}

std::vector<Panelry::ViewRef> accessibilityViewsOf(const Value &value) {
    std::vector<Panelry::ViewRef> out;
    // Items that are not views are skipped and the rest keep their order; a value that is not an
    // array gives an empty list.
    if (ArrayStore *a = value.array())
        for (const Value &item : a->items)
            if (auto view = viewRefOf(item))
                out.push_back(std::move(view));
    return out;
}

Value pathObject(Panelry::AccessibilityPath path) {
    auto object =
        std::make_shared<PathObject>(Runtime::shared().classNamed(kit::kBezierPath), std::move(path));
    // Bound after construction, because the object's shared_ptr does not exist until make_shared
    // returns.
    object->bindSelf(object);
    return Value(Id(object));
}

Value indexPathObject(int section, int row) {
    Value path = send(Value(Runtime::shared().classNamed(kit::kIndexPath)), sel("new"));
    // The ivar names must match those declared for the index path class.
    path.objectPointer()->setIvar("section", Value(section));
    path.objectPointer()->setIvar("row", Value(row));
    return path;
}

} // namespace axrt
