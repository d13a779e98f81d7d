// The view classes of the kit and their native methods over Panelry's calls: the accessibility
// answers of each class (T's own), geometry and conversions, the view tree, and what labels,
// buttons, switches, page controls, scroll views, tables and text inputs answer.
#include "kit_internal.h"

#include <axrt/associated.h>
#include <axrt/keys.h>

#include <Panelry/accessibility.h>
#include <Panelry/application.h>
#include <Panelry/scroll_view.h>
#include <Panelry/table_view.h>
#include <Panelry/text_input.h>

#include <algorithm>

namespace axrt {

namespace {

using Panelry::View;

// Registers the view classes in two layers. A set of accessibility answers is installed afresh on
// each class with its own C++ type, while geometry and tree methods go on the base view class
// alone and are inherited. Methods read their arguments from the call, work on the native view and
// wrap the result, with nil standing for empty text. Elements, containers and scroll delegates
// stored on the runtime object take precedence over the toolkit's. Registration starts with the
// base view, since later classes name their superclass.
Value text(const std::string &s) { return s.empty() ? Value() : Value(s); }

// The accessibility answers every view class gives as its own (registered per class with its T, so
// a bridged Label answers Label's, not View's).
template <typename T> void registerViewAccessors(ClassBuilder b) {
    // Empty label, value and hint texts are answered as nil, and so is a missing path. Traits are
    // widened to unsigned long long to fit the "Q" in the type string. For elements and container,
    // a value stored on the runtime object is returned first, because it can be an object that the
    // toolkit has no view for; the toolkit is asked when nothing is stored. layoutSubviews is here
    // too, although it is no accessibility answer, because it also has to run T's version.
    b.method("isAccessibilityElement", "c",
             AXRT_NATIVE(T, { return Value(AXRT_OWN(T, isAccessibilityElement())); }))
        .method("accessibilityLabel", "@",
                AXRT_NATIVE(T, { return text(AXRT_OWN(T, accessibilityLabel())); }))
        .method("accessibilityValue", "@",
                AXRT_NATIVE(T, { return text(AXRT_OWN(T, accessibilityValue())); }))
        .method("accessibilityHint", "@", AXRT_NATIVE(T, { return text(AXRT_OWN(T, accessibilityHint())); }))
        .method(
            "accessibilityTraits", "Q",
            AXRT_NATIVE(
                T, { return Value(static_cast<unsigned long long>(AXRT_OWN(T, accessibilityTraits()))); }))
        .method("accessibilityFrame", "{Rect}",
                AXRT_NATIVE(T, { return Value(AXRT_OWN(T, accessibilityFrame())); }))
        .method("accessibilityActivationPoint", "{Point}",
                AXRT_NATIVE(T, { return Value(AXRT_OWN(T, accessibilityActivationPoint())); }))
        .method("accessibilityPath", "@",
                AXRT_NATIVE(T,
                            {
                                auto path = AXRT_OWN(T, accessibilityPath());
                                return path ? pathObject(*path) : Value();
                            }))
        .method("accessibilityElements", "@",
                AXRT_NATIVE(T,
                            {
                                Value stored = associatedValue(c.self, kElementsKey);
                                if (!stored.isNil())
                                    return stored;
                                return objectsOf(AXRT_OWN(T, accessibilityElements()));
                            }))
        .method("accessibilityContainer", "@",
                AXRT_NATIVE(T,
                            {
                                Value stored = associatedValue(c.self, kContainerKey);
                                if (!stored.isNil())
                                    return Value(stored.object());
                                return objectFor(AXRT_OWN(T, accessibilityContainer()));
                            }))
        .method("accessibilityViewIsModal", "c",
                AXRT_NATIVE(T, { return Value(AXRT_OWN(T, accessibilityViewIsModal())); }))
        .method("accessibilityIncrement", "v",
                AXRT_NATIVE(T,
                            {
                                AXRT_OWN(T, accessibilityIncrement());
                                return Value();
                            }))
        .method("accessibilityDecrement", "v",
                AXRT_NATIVE(T,
                            {
                                AXRT_OWN(T, accessibilityDecrement());
                                return Value();
                            }))
        .method("accessibilityActivate", "c",
                AXRT_NATIVE(T, { return Value(AXRT_OWN(T, accessibilityActivate())); }))
        .method("accessibilityElementDidBecomeFocused", "v",
                AXRT_NATIVE(T,
                            {
                                AXRT_OWN(T, accessibilityElementDidBecomeFocused());
                                return Value();
                            }))
        .method("layoutSubviews", "v", AXRT_NATIVE(T, {
                    AXRT_OWN(T, layoutSubviews());
                    return Value();
                }));
}

// Creates the class and gives it T's accessors in one step. A class made with kitClass() alone
// would inherit its superclass's accessors, and a button would then answer with Control's code. T
// and the class name must therefore belong together, and the superclass has to be registered
// earlier, since it is given by name. The returned class lets the caller add methods of its own.
template <typename T> Class *viewClass(Runtime &runtime, const char *name, const char *superclass) {
    Class *cls = kitClass<T>(runtime, name, superclass);
    registerViewAccessors<T>(ClassBuilder(runtime, cls));
    return cls;
}

// The class a "kind" argument names: a class value or a class name.
Class *classArg(const Value &v) {
    // A class value is taken as it is; a string is looked up by name.
    if (Class *c = v.classValue())
        return c;
    if (const std::string *s = v.string())
        return AXSafeClassFromString(*s);
    // Null means no usable class. Both callers test for it and answer nil, so a mistyped name
    // finds nothing and does not match each view.
    return nullptr;
}

// Searches depth first, testing a child before its own subtree and that subtree before the next
// sibling. If the view holds A and B, and A holds C, the order is A, C, B, so a match at C is
// returned ahead of one at B. The starting view itself is not tested.
Value firstDescendantOf(const View &view, const Class *cls) {
    for (const auto &child : view.subviews()) {
        // The test needs a runtime object, so a visited view without one is given a peer, even if
        // it does not match.
        Value object = objectFor(child);
        if (isKindOfClass(object, cls))
            return object;
        // The recursion is limited by the depth of the tree and stops at the first hit; nil from a
        // subtree moves the search on to the next sibling.
        if (Value deeper = firstDescendantOf(*child, cls); !deeper.isNil())
            return deeper;
    }
    return {};
}

// Installed on the base view class alone, so the other view classes inherit these. A missing or
// mistyped rect, point or size counts as zero. setBounds: splits its rect: the origin becomes the
// bounds origin and the size goes to the frame, whose origin stays. With frame (10, 20, 100, 50),
// setting bounds (0, 30, 80, 40) gives frame (10, 20, 80, 40) and bounds origin (0, 30).
// convertRect:fromView: converts the origin and keeps the size. insertSubview:atIndex: raises a
// negative index to 0, since the cast to size_t would turn -1 into a huge number.
void registerGeometryAndTree(ClassBuilder b) {
    // initWithFrame: answers self, as the runtime's initialisers do, so that calls can be chained.
    // _accessibilityViewIsVisible walks from the view itself up to the root and fails at the first
    // one that is hidden or has an alpha below 0.01, then asks for a window. Alphas are tested one
    // by one and not multiplied: 0.05 inside 0.1 still counts as visible.
    // _accessibilityAncestorIsKindOf: starts at the superview, so a view does not find itself, and
    // a null class ends its loop before the first step.
    b.method("initWithFrame:", "@{Rect}",
             AXRT_NATIVE(View,
                         {
                             t->setFrame(c.arg(0).rect().value_or(Rect{}));
                             return c.self;
                         }))
        .method("frame", "{Rect}", AXRT_NATIVE(View, { return Value(t->frame()); }))
        .method("setFrame:", "v{Rect}",
                AXRT_NATIVE(View,
                            {
                                t->setFrame(c.arg(0).rect().value_or(Rect{}));
                                return Value();
                            }))
        .method("bounds", "{Rect}", AXRT_NATIVE(View, { return Value(t->bounds()); }))
        .method("setBounds:", "v{Rect}",
                AXRT_NATIVE(View,
                            {
                                Rect r = c.arg(0).rect().value_or(Rect{});
                                t->setBoundsOrigin(r.origin);
                                t->setFrame(Rect{t->frame().origin, r.size});
                                return Value();
                            }))
        .method("center", "{Point}", AXRT_NATIVE(View, { return Value(t->center()); }))
        .method("setCenter:", "v{Point}",
                AXRT_NATIVE(View,
                            {
                                t->setCenter(c.arg(0).point().value_or(Point{}));
                                return Value();
                            }))
        .method("convertPoint:toView:", "{Point}{Point}@",
                AXRT_NATIVE(View,
                            {
                                return Value(t->convertPointToView(c.arg(0).point().value_or(Point{}),
                                                                   viewOf(c.arg(1))));
                            }))
        .method("convertPoint:fromView:", "{Point}{Point}@",
                AXRT_NATIVE(View,
                            {
                                return Value(t->convertPointFromView(c.arg(0).point().value_or(Point{}),
                                                                     viewOf(c.arg(1))));
                            }))
        .method(
            "convertRect:toView:", "{Rect}{Rect}@",
            AXRT_NATIVE(
                View,
                { return Value(t->convertRectToView(c.arg(0).rect().value_or(Rect{}), viewOf(c.arg(1)))); }))
        .method(
            "convertRect:fromView:", "{Rect}{Rect}@",
            AXRT_NATIVE(View,
                        {
                            Rect r = c.arg(0).rect().value_or(Rect{});
                            return Value(Rect{t->convertPointFromView(r.origin, viewOf(c.arg(1))), r.size});
                        }))
        .method("superview", "@", AXRT_NATIVE(View, { return objectFor(t->superview()); }))
        .method("subviews", "@",
                AXRT_NATIVE(View,
                            {
                                Value list = objectsOf(t->subviews());
                                return list.isNil() ? Value::arrayOf() : list;
                            }))
        .method("addSubview:", "v@",
                AXRT_NATIVE(View,
                            {
                                if (auto child = viewArg(c, 0))
                                    t->addSubview(child);
                                return Value();
                            }))
        .method("insertSubview:atIndex:", "v@q",
                AXRT_NATIVE(View,
                            {
                                if (auto child = viewArg(c, 0))
                                    t->insertSubviewAt(child, static_cast<size_t>(
                                                                  std::max<int64_t>(0, c.arg(1).intValue())));
                                return Value();
                            }))
        .method("removeFromSuperview", "v",
                AXRT_NATIVE(View,
                            {
                                t->removeFromSuperview();
                                return Value();
                            }))
        .method("window", "@", AXRT_NATIVE(View, { return objectFor(t->window()); }))
        .method("layer", "@", AXRT_NATIVE(View, { return objectFor(t->rootLayer()); }))
        .method("isHidden", "c", AXRT_NATIVE(View, { return Value(t->isHidden()); }))
        .method("setHidden:", "vc",
                AXRT_NATIVE(View,
                            {
                                t->setHidden(c.arg(0).boolValue());
                                return Value();
                            }))
        .method("alpha", "d", AXRT_NATIVE(View, { return Value(t->alpha()); }))
        .method("setAlpha:", "vd",
                AXRT_NATIVE(View,
                            {
                                t->setAlpha(c.arg(0).doubleValue());
                                return Value();
                            }))
        .method("tag", "q", AXRT_NATIVE(View, { return Value(t->tag()); }))
        .method("setTag:", "vq",
                AXRT_NATIVE(View,
                            {
                                t->setTag(static_cast<int>(c.arg(0).intValue()));
                                return Value();
                            }))
        .method(
            "viewWithTag:", "@q",
            AXRT_NATIVE(View, { return objectFor(t->viewWithTag(static_cast<int>(c.arg(0).intValue()))); }))
        .method("setNeedsLayout", "v",
                AXRT_NATIVE(View,
                            {
                                t->setNeedsLayout();
                                return Value();
                            }))
        .method("layoutIfNeeded", "v",
                AXRT_NATIVE(View,
                            {
                                t->layoutIfNeeded();
                                return Value();
                            }))
        .method("_accessibilityViewIsVisible", "c",
                AXRT_NATIVE(View,
                            {
                                for (const View *v = t; v; v = v->superview())
                                    if (v->isHidden() || v->alpha() < 0.01)
                                        return Value(false);
                                return Value(t->window() != nullptr);
                            }))
        .method("_accessibilityAncestorIsKindOf:", "@#",
                AXRT_NATIVE(View,
                            {
                                Class *cls = classArg(c.arg(0));
                                for (const View *v = t->superview(); v && cls; v = v->superview())
                                    if (Value o = objectFor(v); isKindOfClass(o, cls))
                                        return o;
                                return Value();
                            }))
        .method("_accessibilityDescendantOfType:", "@#",
                AXRT_NATIVE(View,
                            {
                                Class *cls = classArg(c.arg(0));
                                return cls ? firstDescendantOf(*t, cls) : Value();
                            }))
        .method("_accessibilitySortedElementsWithin", "@", AXRT_NATIVE(View, {
                    std::vector<View *> elements = Panelry::accessibilityElementsUnder(*t);
                    std::stable_sort(elements.begin(), elements.end(), [](const View *x, const View *y) {
                        // Sorts into reading order, top to bottom and then left to right. Both
                        // frames are asked for again at each comparison, so they must not change
                        // while the sort runs, or the order it relies on breaks.
                        Rect ra = x->accessibilityFrame(), rb = y->accessibilityFrame();
                        // Tops are compared exactly. Elements at (50, 10), (0, 10) and (5, 40),
                        // given as x and y, come out as (0, 10), (50, 10), (5, 40), but a top of
                        // 10.5 sorts after 10 whatever its x. Elements with equal corners keep the
                        // order of the walk, because the sort is stable.
                        return ra.minY() != rb.minY() ? ra.minY() < rb.minY() : ra.minX() < rb.minX();
                    });
                    Value list = objectsOf(elements);
                    return list.isNil() ? Value::arrayOf() : list;
                }));
}

// The order matters for superclasses: Control is registered before the button, switch, page
// control and text inputs that name it. Setters hand the converted argument to the native view and
// answer nothing.
void registerControls(Runtime &runtime) {
    using namespace Panelry;
    // A label with empty text answers nil to text, the same as its empty accessibility label does.
    ClassBuilder(runtime, viewClass<Label>(runtime, kit::kLabel, kit::kView))
        .method("text", "@", AXRT_NATIVE(Label, { return text(t->text()); }))
        .method("setText:", "v@", AXRT_NATIVE(Label, {
                    t->setText(c.arg(0).stringOr());
                    return Value();
                }));
    // Adds no methods beyond the accessors; it is here as the superclass of the controls that
    // follow.
    viewClass<Control>(runtime, kit::kControl, kit::kView);
    // The state arrives as an unsigned number ("Q") and is cast unchanged to ControlState, so
    // callers must use Panelry's numbering. An image argument that is not an image reaches
    // setImage() as null, because imageOf() gives null for it. A missing title is answered as nil.
    ClassBuilder(runtime, viewClass<Button>(runtime, kit::kButton, kit::kControl))
        .method("setImage:forState:", "v@Q",
                AXRT_NATIVE(Button,
                            {
                                t->setImage(imageOf(c.arg(0)),
                                            static_cast<ControlState>(c.arg(1).unsignedValue()));
                                return Value();
                            }))
        .method(
            "imageForState:", "@Q",
            AXRT_NATIVE(
                Button,
                { return objectFor(t->imageForState(static_cast<ControlState>(c.arg(0).unsignedValue()))); }))
        .method("setTitle:forState:", "v@Q",
                AXRT_NATIVE(Button,
                            {
                                t->setTitle(c.arg(0).stringOr(),
                                            static_cast<ControlState>(c.arg(1).unsignedValue()));
                                return Value();
                            }))
        .method("titleForState:", "@Q",
                AXRT_NATIVE(
                    Button,
                    { return text(t->titleForState(static_cast<ControlState>(c.arg(0).unsignedValue()))); }))
        .method("currentTitle", "@", AXRT_NATIVE(Button, { return text(t->currentTitle()); }))
        .method("titleLabel", "@", AXRT_NATIVE(Button, { return objectFor(t->titleLabel()); }));
    // Reading the image back gives the same peer for the same native image, since the peer is kept
    // in the image's slot.
    ClassBuilder(runtime, viewClass<ImageView>(runtime, kit::kImageView, kit::kView))
        .method("image", "@", AXRT_NATIVE(ImageView, { return objectFor(t->image()); }))
        .method("setImage:", "v@", AXRT_NATIVE(ImageView, {
                    t->setImage(imageOf(c.arg(0)));
                    return Value();
                }));
    ClassBuilder(runtime, viewClass<Switch>(runtime, kit::kSwitch, kit::kControl))
        .method("isOn", "c", AXRT_NATIVE(Switch, { return Value(t->isOn()); }))
        .method("setOn:", "vc", AXRT_NATIVE(Switch, {
                    t->setOn(c.arg(0).boolValue());
                    return Value();
                }));
    // Page numbers are 64-bit in the runtime ("q") and int in Panelry, so they are narrowed on the
    // way in. Range checks, if wanted, belong to the native setters; nothing is clamped here.
    ClassBuilder(runtime, viewClass<PageControl>(runtime, kit::kPageControl, kit::kControl))
        .method("currentPage", "q", AXRT_NATIVE(PageControl, { return Value(t->currentPage()); }))
        .method("setCurrentPage:", "vq",
                AXRT_NATIVE(PageControl,
                            {
                                t->setCurrentPage(static_cast<int>(c.arg(0).intValue()));
                                return Value();
                            }))
        .method("numberOfPages", "q", AXRT_NATIVE(PageControl, { return Value(t->numberOfPages()); }))
        .method("setNumberOfPages:", "vq", AXRT_NATIVE(PageControl, {
                    t->setNumberOfPages(static_cast<int>(c.arg(0).intValue()));
                    return Value();
                }));
    // These two classes have no methods of their own; they are registered so that their
    // accessibility answers come from their own types and not from View.
    viewClass<ActivityIndicatorView>(runtime, kit::kActivityIndicator, kit::kView);
    viewClass<ProgressView>(runtime, kit::kProgressView, kit::kView);
    // Both classes are created while the list is built, before the loop body first runs. The loop
    // then adds the same text methods to each. There is no runtime class for their common native
    // type, so the methods are installed twice and not inherited.
    for (auto [name, cls] :
         {std::pair{kit::kTextField, viewClass<TextField>(runtime, kit::kTextField, kit::kControl)},
          std::pair{kit::kTextView, viewClass<TextView>(runtime, kit::kTextView, kit::kControl)}}) {
        (void)name;
        // The methods are written against TextInput, so one body serves a text field and a text
        // view alike.
        ClassBuilder(runtime, cls)
            .method("text", "@", AXRT_NATIVE(TextInput, { return text(t->text()); }))
            .method("setText:", "v@", AXRT_NATIVE(TextInput, {
                        t->setText(c.arg(0).stringOr());
                        return Value();
                    }));
    }
}

// Shared by the delegate getter and setter below. It is a different key from the one accessibility
// elements use for their delegate.
constexpr const char *kScrollDelegateKey = "AXScrollDelegate";

// ScrollView comes first because the collection and table views name it as their superclass and
// inherit its offset, size and delegate methods.
void registerScrolling(Runtime &runtime) {
    using namespace Panelry;
    // The delegate getter looks at the stored runtime delegate first. Without one it asks the
    // native view, but answers only if that delegate is a ViewController: for another kind the
    // dynamic_cast gives null and objectFor() turns it into nil. The plain offset setter leaves
    // the animated argument to the toolkit's default, while the longer one passes it on.
    ClassBuilder(runtime, viewClass<ScrollView>(runtime, kit::kScrollView, kit::kView))
        .method("contentOffset", "{Point}", AXRT_NATIVE(ScrollView, { return Value(t->contentOffset()); }))
        .method("setContentOffset:", "v{Point}",
                AXRT_NATIVE(ScrollView,
                            {
                                t->setContentOffset(c.arg(0).point().value_or(Point{}));
                                return Value();
                            }))
        .method("setContentOffset:animated:", "v{Point}c",
                AXRT_NATIVE(ScrollView,
                            {
                                t->setContentOffset(c.arg(0).point().value_or(Point{}), c.arg(1).boolValue());
                                return Value();
                            }))
        .method("contentSize", "{Size}", AXRT_NATIVE(ScrollView, { return Value(t->contentSize()); }))
        .method("setContentSize:", "v{Size}",
                AXRT_NATIVE(ScrollView,
                            {
                                t->setContentSize(c.arg(0).size().value_or(Size{}));
                                return Value();
                            }))
        // A host delegate is an object of the runtime; a toolkit one (a controller) is answered too.
        .method("delegate", "@",
                AXRT_NATIVE(ScrollView,
                            {
                                Value stored = associatedValue(c.self, kScrollDelegateKey);
                                if (!stored.isNil())
                                    return Value(stored.object());
                                return objectFor(dynamic_cast<ViewController *>(t->delegate().get()));
                            }))
        .method("setDelegate:", "v@", [](const Call &c) {
            // Taken as an object, so a value that holds none clears the stored delegate and the
            // getter goes back to the native one.
            Id delegate = c.arg(0).object();
            // Kept weakly, so that a scroll view does not keep its delegate alive; a delegate
            // often owns the view, and a strong link would form a cycle. The native view's own
            // delegate is not changed here.
            setAssociatedValue(c.self, kScrollDelegateKey, delegate ? Value::weak(delegate) : Value());
            return Value();
        });
    // Has the accessors of its own type and takes the rest from the scroll view.
    viewClass<CollectionView>(runtime, kit::kCollectionView, kit::kScrollView);
    // Answers nil both for an argument that is not a cell and for a cell the table has no path
    // for. Otherwise a new index path object is made for each call, so two answers for one cell
    // are distinct objects; compare their section and row, not their identity.
    ClassBuilder(runtime, viewClass<TableView>(runtime, kit::kTableView, kit::kScrollView))
        .method("indexPathForCell:", "@@", AXRT_NATIVE(TableView, {
                    auto *cell = native<TableViewCell>(c.arg(0));
                    auto path = cell ? t->indexPathForCell(*cell) : std::nullopt;
                    return path ? indexPathObject(path->section, path->row) : Value();
                }));
    // The cell is a plain view in the class tree. Its labels and content view go through
    // objectFor(), so a part the cell does not have is answered as nil.
    ClassBuilder(runtime, viewClass<TableViewCell>(runtime, kit::kTableViewCell, kit::kView))
        .method("textLabel", "@", AXRT_NATIVE(TableViewCell, { return objectFor(t->textLabel()); }))
        .method("detailTextLabel", "@",
                AXRT_NATIVE(TableViewCell, { return objectFor(t->detailTextLabel()); }))
        .method("contentView", "@", AXRT_NATIVE(TableViewCell, { return objectFor(t->contentView()); }));
}

} // namespace

// Entry point for the view classes. The base view comes first, because the others reach it through
// their superclass names, and controls and scrolling follow in either order, as neither names a
// class of the other.
void registerViewClasses(Runtime &runtime) {
    using namespace Panelry;
    Class *view = viewClass<View>(runtime, kit::kView, kit::kObject);
    // Added to the base class once; repeating it for each view class would gain nothing, as these
    // methods do not depend on T.
    registerGeometryAndTree(ClassBuilder(runtime, view));
    viewClass<Window>(runtime, kit::kWindow, kit::kView);
    registerControls(runtime);
    registerScrolling(runtime);
}

// Elements are objects of their own kind, not views of the tree (Panelry makes them views so
// that they take part in its walk).
void registerElementClass(Runtime &runtime) {
    // With kObject as superclass, an element does not inherit frame, superview, subviews or the
    // other tree methods, and a kind test against the view class fails for it, although the native
    // type is a view.
    Class *element =
        kitClass<Panelry::AccessibilityElement>(runtime, kit::kAccessibilityElement, kit::kObject);
    // The accessors have to be added here because there is no view class to inherit them from.
    // registerElementDelegate() later adds frame and label methods that also consult a delegate,
    // so it must run after this.
    registerViewAccessors<Panelry::AccessibilityElement>(ClassBuilder(runtime, element));
}

} // namespace axrt
