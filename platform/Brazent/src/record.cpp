// The record of what would reach the wrist, as text.
#include <Brazent/Brazent.h>
#include <Brazent/record.h>

#include <axrt/coder.h>
#include <axrt/keys.h>
#include <axrt/message.h>

#include <foundation/keyed_archive.h>

#include <cstdio>
#include <set>

namespace brazent {

namespace {

using axrt::Value;

// %g keeps six significant digits and drops trailing zeros, so 10.0 reads 10, 0.5 reads 0.5 and
// 1234567 reads 1.23457e+06.
std::string number(double d) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", d);
    return buffer;
}

std::string quoted(const Value &text) { return "\"" + text.stringOr() + "\""; }

// A value that is no array adds nothing to the line, while an empty array still prints "
// regions=[]", so the two can be told apart.
std::string regionsText(const Value &regions) {
    axrt::ArrayStore *items = regions.array();
    if (!items)
        return {};
    std::string s = " regions=[";
    for (size_t i = 0; i < items->items.size(); ++i) {
        const Value &region = items->items[i];
        // A region without a readable frame falls back to a default rectangle instead of ending
        // the list.
        axrt::Rect f = axrt::safeValueForKey(region, "frame").rect().value_or(axrt::Rect{});
        s += (i ? ", " : "") + quoted(axrt::safeValueForKey(region, "label")) + " (" + number(f.minX()) +
             ", " + number(f.minY()) + ", " + number(f.width()) + ", " + number(f.height()) + ")";
    }
    return s + "]";
}

// Empty texts, zero traits and a false element flag are left out, so an object with nothing set
// prints as its class name alone.
std::string objectLine(const Value &object) {
    std::string s = axrt::classNameOf(object);
    Value label = axrt::safeSend(object, axrt::sel("accessibilityLabel"));
    Value hint = axrt::safeSend(object, axrt::sel("accessibilityHint"));
    if (!label.stringOr().empty())
        s += " label=" + quoted(label);
    if (!hint.stringOr().empty())
        s += " hint=" + quoted(hint);
    if (uint64_t traits = axrt::safeSend(object, axrt::sel("accessibilityTraits")).unsignedValue()) {
        char buffer[32];
        // Cast because %llx expects unsigned long long, which uint64_t need not be on each
        // platform.
        std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(traits));
        s += std::string(" traits=") + buffer;
    }
    if (axrt::safeSend(object, axrt::sel("isAccessibilityElement")).boolValue())
        s += " element";
    return s + regionsText(axrt::safeSend(object, axrt::sel("accessibilityImageRegions")));
}

// Walks depth first from one object, adding a line before going into what it holds. One Walk
// serves one record, since seen carries over between visits.
struct Walk {
    std::string text;
    std::set<const axrt::Object *> seen;

    void visit(const std::string &name, const Value &object, int depth) {
        axrt::Object *o = object.objectPointer();
        // Stops at nil, below level 16 and at an object already listed, which also ends cycles.
        // The insert comes last, so an object cut off by depth is not marked and can still be
        // printed when met on a shorter path.
        if (!o || depth > 16 || !seen.insert(o).second)
            return;
        text += std::string(static_cast<size_t>(depth) * 2, ' ') + name + ": " + objectLine(object) + "\n";
        // Tables and groups are interface objects too, so both must be handled before the
        // kInterfaceObject check further down, which would end the visit without their contents.
        if (axrt::isKindOfClass(object, kInterfaceTable)) {
            int64_t rows = axrt::safeSend(object, axrt::sel("numberOfRows")).intValue();
            for (int64_t i = 0; i < rows; ++i)
                visit("row " + std::to_string(i), axrt::send(object, "rowControllerAtIndex:", i), depth + 1);
            return;
        }
        if (axrt::isKindOfClass(object, kInterfaceGroup)) {
            Value itemsHeld = axrt::safeValueForKey(object, "items");
            if (axrt::ArrayStore *items = itemsHeld.array())
                for (size_t i = 0; i < items->items.size(); ++i)
                    visit("item " + std::to_string(i), items->items[i], depth + 1);
        }
        // Labels, images, buttons and groups whose items are done end here; only controllers have
        // their variables searched.
        if (axrt::isKindOfClass(object, kInterfaceObject))
            return;
        // A controller or row controller: its interface objects, in the order it declares them.
        std::vector<const axrt::Class *> chain;
        // Each superclass goes in at the front, so inherited variables are listed before those a
        // subclass adds.
        for (const axrt::Class *c = o->isa(); c; c = c->superclass())
            chain.insert(chain.begin(), c);
        for (const axrt::Class *c : chain)
            for (const axrt::Ivar &ivar : c->ownIvars()) {
                // Variables that hold no interface object, such as text or nil, get no line.
                Value member = o->ivar(ivar.name);
                if (axrt::isKindOfClass(member, kInterfaceObject))
                    visit(ivar.name, member, depth + 1);
            }
    }
};

} // namespace

std::string wristRecord(const std::string &name, const Value &object) {
    Walk walk;
    walk.visit(name, object, 0);
    return walk.text;
}

// A failed encoding is returned as a line of text starting with "archive failed: ", so callers
// compare a string in both cases.
std::string archiveRecord(const Value &complicationData) {
    auto encoded = axrt::encodedValue(complicationData);
    if (!encoded.ok())
        return "archive failed: " + encoded.error().description() + "\n";
    const platform::Value::Dictionary *fields = encoded->asDictionary();
    const std::string *cls = platform::archive::className(*encoded);
    std::string s = "archive " + (cls ? *cls : std::string("?")) + " {";
    bool first = true;
    if (fields)
        for (const auto &[key, value] : *fields) {
            // The class is already named before the brace.
            if (key == "$class")
                continue;
            s += (first ? "" : ", ") + key + "=" + (value.isNull() ? "null" : value.description());
            first = false;
        }
    return s + "}\n";
}

} // namespace brazent
