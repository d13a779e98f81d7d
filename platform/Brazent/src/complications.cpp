// Complication data: what a wrist complication shows, written into keyed archives for the wrist.
#include "classes.h"

#include <Brazent/Brazent.h>

#include <axrt/message.h>

#include <string>
#include <utility>
#include <vector>

namespace brazent {

namespace {

using axrt::Call;
using axrt::Value;

// A class whose object fields are encoded and decoded under their own names.
void codedClass(axrt::Runtime &runtime, const char *name, const std::vector<std::string> &fields) {
    axrt::ClassBuilder b = runtime.defineClass(name, "QOBObject");
    b.protocol("QOBSecureCoding");
    b.classMethod("supportsSecureCoding", "c", [](const Call &) { return Value(true); });
    for (const std::string &field : fields) {
        std::string ivar = "_" + field;
        std::string setter =
            "set" + std::string(1, static_cast<char>(std::toupper(field[0]))) + field.substr(1) + ":";
        b.ivar(ivar, "@")
            .method(field, "@", [ivar](const Call &c) { return c.object()->ivar(ivar); })
            .method(setter, "v@", [ivar](const Call &c) {
                c.object()->setIvar(ivar, c.arg(0));
                return Value();
            });
    }
    b.method("encodeWithCoder:", "v@", [fields](const Call &c) {
         for (const std::string &field : fields)
             axrt::send(c.arg(0), "encodeObject:forKey:", c.object()->ivar("_" + field), field);
         return Value();
     }).method("initWithCoder:", "@@", [fields](const Call &c) {
        for (const std::string &field : fields)
            c.object()->setIvar("_" + field, axrt::send(c.arg(0), "decodeObjectForKey:", field));
        return c.self;
    });
}

} // namespace

void registerComplicationClasses(axrt::Runtime &runtime) {
    // The text a complication slot shows; its accessibility label is what the wrist speaks for it.
    codedClass(runtime, kTextProvider, {"text"});
    codedClass(runtime, kWeatherComplicationData, {"temperature", "conditionImageName"});
    codedClass(runtime, kStockComplicationData, {"symbol", "priceText", "changeText"});
}

} // namespace brazent
