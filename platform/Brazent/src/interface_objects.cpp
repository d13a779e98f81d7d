// Interface objects, tables with their row controllers, and image regions.
#include "classes.h"

#include <Brazent/Brazent.h>

#include <axrt/associated.h>
#include <axrt/message.h>

namespace brazent {

namespace {

using axrt::Call;
using axrt::Value;

// The getter and the setter below must use the same key, or stored regions would not be found
// again.
constexpr const char *kRegionsKey = "BZNAccessibilityImageRegions";

// A property kept in a variable of its own name with an underscore.
void property(axrt::ClassBuilder &b, const std::string &name, const std::string &setter, std::string type) {
    // For "text" the variable is "_text", read by "text" and written by "setText:". The setter's
    // type string is "v" plus the type, such as "v@" or "v{Rect}".
    std::string ivar = "_" + name;
    // The lambdas take the variable's name by value because they outlive this call.
    b.ivar(ivar, type)
        .method(name, type == "@" ? "@" : type, [ivar](const Call &c) { return c.object()->ivar(ivar); })
        .method(setter, "v" + type, [ivar](const Call &c) {
            c.object()->setIvar(ivar, c.arg(0));
            return Value();
        });
}

} // namespace

void registerInterfaceClasses(axrt::Runtime &runtime) {
    // The base class comes first, as the classes after it name it as their superclass.
    runtime.defineClass(kInterfaceObject, "QOBObject")
        .method("accessibilityImageRegions", "@",
                [](const Call &c) { return axrt::associatedValue(c.self, kRegionsKey); })
        .method("setAccessibilityImageRegions:", "v@", [](const Call &c) {
            axrt::setAssociatedValue(c.self, kRegionsKey, c.arg(0), axrt::AssociationPolicy::Copy);
            return Value();
        });

    axrt::ClassBuilder label = runtime.defineClass(kInterfaceLabel, kInterfaceObject);
    property(label, "text", "setText:", "@");
    axrt::ClassBuilder image = runtime.defineClass(kInterfaceImage, kInterfaceObject);
    property(image, "image", "setImage:", "@");
    axrt::ClassBuilder group = runtime.defineClass(kInterfaceGroup, kInterfaceObject);
    property(group, "items", "setItems:", "@");
    axrt::ClassBuilder button = runtime.defineClass(kInterfaceButton, kInterfaceObject);
    property(button, "title", "setTitle:", "@");

    runtime.defineClass(kInterfaceTable, kInterfaceObject)
        .ivar("_rows", "@")
        .method("setNumberOfRows:withRowType:", "vi@",
                [](const Call &c) {
                    // A new array on each call: earlier row controllers are replaced, not reused,
                    // and a count of zero or less leaves the table empty.
                    Value rows = Value::arrayOf({}, true);
                    // An unknown row type gives no class, so the loop never runs. A table that had
                    // three rows then has none.
                    axrt::Class *rowClass = axrt::AXSafeClassFromString(c.arg(1).stringOr());
                    for (int64_t i = 0; rowClass && i < c.arg(0).intValue(); ++i)
                        rows.array()->items.push_back(axrt::send(Value(rowClass), "new"));
                    c.object()->setIvar("_rows", rows);
                    return Value();
                })
        .method("numberOfRows", "i",
                [](const Call &c) {
                    // The value stays in a local while the raw array pointer taken from it is in
                    // use. Without an array the count is 0.
                    Value rowsHeld = c.object()->ivar("_rows");
                    axrt::ArrayStore *rows = rowsHeld.array();
                    return Value(static_cast<int64_t>(rows ? rows->items.size() : 0));
                })
        .method("rowControllerAtIndex:", "@i", [](const Call &c) {
            Value rowsHeld = c.object()->ivar("_rows");
            axrt::ArrayStore *rows = rowsHeld.array();
            int64_t i = c.arg(0).intValue();
            // The sign is tested before the cast to size_t. With three rows, 0 to 2 pass, while -1
            // and 3 answer nil.
            if (!rows || i < 0 || static_cast<size_t>(i) >= rows->items.size())
                return Value();
            return rows->items[static_cast<size_t>(i)];
        });

    runtime.defineClass(kInterfaceController, "QOBObject");

    axrt::ClassBuilder region = runtime.defineClass(kImageRegion, "QOBObject");
    property(region, "label", "setLabel:", "@");
    // The frame is held as a rectangle rather than as an object, unlike the other properties here.
    property(region, "frame", "setFrame:", "{Rect}");
}

// Builds the region through runtime messages, so the classes must be registered before it is
// called. The label may be nil; the record then shows it as empty quotes.
Value makeImageRegion(const Value &label, axrt::Rect frame) {
    Value region = axrt::send(Value(axrt::AXSafeClassFromString(kImageRegion)), "new");
    axrt::send(region, "setLabel:", label);
    axrt::send(region, "setFrame:", frame);
    return region;
}

} // namespace brazent
