// The value classes (the mutable ones answer only for mutable stores, since a send picks the class
// by the store): what strings, numbers, arrays, dictionaries, dates, data, boxed geometry and
// blocks answer. A category may override any of these (a string's drawInRect:withAttributes:, say).
#include <axrt/keys.h>
#include <axrt/runtime.h>

#include "builtin_classes.h"

#include <foundation/clock.h>
#include <foundation/error.h>

#include <algorithm>
#include <cstdlib>

namespace axrt {

namespace {

// Returns a reference, so the fallback for a receiver that holds no string has to be a static; a
// local would be gone by the time the caller read it.
const std::string &text(const Call &c) {
    static const std::string empty;
    const std::string *s = c.self.string();
    return s ? *s : empty;
}

// The receiver must hold an array, since its pointer isn't tested. The reference leads into the
// shared store, so the mutable methods edit the receiver itself through it.
std::vector<Value> &items(const Call &c) { return c.self.array()->items; }

// The bounds check for both reading and replacing. A negative index arrives here wrapped to a huge
// unsigned number, so -1 is out of bounds and raises instead of counting from the end.
Value index(const Call &c, size_t i) {
    const auto &list = items(c);
    if (i >= list.size())
        platform::raise(platform::kRangeException, "index " + std::to_string(i) + " beyond bounds [0 .. " +
                                                       std::to_string(list.size()) + ")");
    return list[i];
}

// strtod skips leading spaces and stops at the first character that doesn't fit: "12px" gives 12,
// and "abc" gives 0.
double leadingNumber(const std::string &s) { return std::strtod(s.c_str(), nullptr); }

void registerNumber(Runtime &runtime) {
    ClassBuilder number = runtime.defineClass("QOBNumber", "QOBObject");
    // Kept in builtinClasses() as well as under its name, so the class can be reached without a
    // lookup by name.
    builtinClasses().number = number;
    number
        .method("intValue", "i",
                [](const Call &c) { return Value(static_cast<long long>(c.self.intValue())); })
        .method("integerValue", "q",
                [](const Call &c) { return Value(static_cast<long long>(c.self.intValue())); })
        .method("unsignedIntegerValue", "Q",
                [](const Call &c) { return Value(static_cast<unsigned long long>(c.self.unsignedValue())); })
        .method("boolValue", "c", [](const Call &c) { return Value(c.self.boolValue()); })
        .method("floatValue", "f", [](const Call &c) { return Value(c.self.floatValue()); })
        .method("doubleValue", "d", [](const Call &c) { return Value(c.self.doubleValue()); })
        .method("stringValue", "@", [](const Call &c) { return Value(c.self.description()); })
        .method("compare:", "q@", [](const Call &c) {
            // Both sides are compared as doubles and the answer is -1, 0 or 1. An argument that
            // isn't a number counts as 0, and a NaN on either side gives 0, since both comparisons
            // fail.
            double a = c.self.doubleValue(), b = c.arg(0).doubleValue();
            return Value(a < b ? -1 : a > b ? 1 : 0);
        });
}

void registerString(Runtime &runtime) {
    ClassBuilder string = runtime.defineClass("QOBString", "QOBObject");
    builtinClasses().string = string;
    string
        .method("length", "Q",
                [](const Call &c) { return Value(static_cast<unsigned long long>(text(c).size())); })
        .method("isEqualToString:", "c@", [](const Call &c) { return Value(c.self.equals(c.arg(0))); })
        .method("stringByAppendingString:", "@@",
                [](const Call &c) { return Value(text(c) + c.arg(0).stringOr()); })
        .method("hasPrefix:", "c@",
                [](const Call &c) { return Value(text(c).starts_with(c.arg(0).stringOr())); })
        .method("hasSuffix:", "c@",
                [](const Call &c) { return Value(text(c).ends_with(c.arg(0).stringOr())); })
        .method("intValue", "i",
                [](const Call &c) { return Value(static_cast<long long>(leadingNumber(text(c)))); })
        .method("integerValue", "q",
                [](const Call &c) { return Value(static_cast<long long>(leadingNumber(text(c)))); })
        .method("floatValue", "f",
                [](const Call &c) { return Value(static_cast<float>(leadingNumber(text(c)))); })
        .method("doubleValue", "d", [](const Call &c) { return Value(leadingNumber(text(c))); })
        .method("boolValue", "c",
                [](const Call &c) {
                    const std::string &s = text(c);
                    // Only the first character decides: "Yes", "true" and "12" are YES; "no", "0"
                    // and a text with a leading space are NO.
                    return Value(!s.empty() && (s[0] == 'Y' || s[0] == 'y' || s[0] == 'T' || s[0] == 't' ||
                                                (s[0] >= '1' && s[0] <= '9')));
                })
        .method("lowercaseString", "@",
                [](const Call &c) {
                    std::string s = text(c);
                    std::transform(s.begin(), s.end(), s.begin(),
                                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
                    return Value(s);
                })
        .method("componentsSeparatedByString:", "@@",
                [](const Call &c) {
                    std::vector<Value> parts;
                    const std::string &s = text(c);
                    std::string separator = c.arg(0).stringOr();
                    // An empty separator would match at the start position again and again without
                    // moving on, so the loop below would never end. The whole string is returned
                    // as the only part.
                    if (separator.empty())
                        return Value::arrayOf({c.self});
                    // Empty parts are kept: splitting "a,,b" at "," gives "a", "" and "b".
                    size_t start = 0;
                    for (size_t at; (at = s.find(separator, start)) != std::string::npos;
                         start = at + separator.size())
                        parts.emplace_back(s.substr(start, at - start));
                    // The rest after the last separator is added even when empty, so "a," gives
                    // "a" and "", and a string without the separator comes back as one part.
                    parts.emplace_back(s.substr(start));
                    return Value::arrayOf(std::move(parts));
                })
        // Drawing has no display in this toolkit: the string is drawn nowhere, and categories that
        // watch drawing still run (they call this first).
        .method("drawInRect:withAttributes:", "v{Rect}@", [](const Call &) { return Value(); })
        .method("description", "@", [](const Call &c) { return c.self; });
}

void registerArrays(Runtime &runtime) {
    ClassBuilder array = runtime.defineClass("QOBArray", "QOBObject");
    builtinClasses().array = array;
    array
        .method("count", "Q",
                [](const Call &c) { return Value(static_cast<unsigned long long>(items(c).size())); })
        .method("objectAtIndex:", "@Q", [](const Call &c) { return index(c, c.arg(0).unsignedValue()); })
        .method("firstObject", "@",
                [](const Call &c) { return items(c).empty() ? Value() : items(c).front(); })
        .method("lastObject", "@", [](const Call &c) { return items(c).empty() ? Value() : items(c).back(); })
        .method("containsObject:", "c@",
                [](const Call &c) {
                    const auto &list = items(c);
                    // Compares by value rather than identity, so an array holding the integer 1
                    // also contains 1.0.
                    return Value(std::any_of(list.begin(), list.end(),
                                             [&](const Value &v) { return v.equals(c.arg(0)); }));
                })
        .method("indexOfObject:", "Q@",
                [](const Call &c) {
                    const auto &list = items(c);
                    // The first match wins when equal items repeat.
                    for (size_t i = 0; i < list.size(); ++i)
                        if (list[i].equals(c.arg(0)))
                            return Value(static_cast<unsigned long long>(i));
                    return Value(static_cast<long long>(INT64_MAX)); // not found
                })
        .method("arrayByAddingObject:", "@@",
                [](const Call &c) {
                    // A copy of the list, so the receiver stays as it was even if it is mutable.
                    auto list = items(c);
                    list.push_back(c.arg(0));
                    return Value::arrayOf(std::move(list));
                })
        .method("copy", "@", [](const Call &c) { return Value::arrayOf(items(c)); })
        .method("mutableCopy", "@", [](const Call &c) { return Value::arrayOf(items(c), true); });

    // Names QOBArray as its superclass, so that class is defined first and its reading methods
    // serve mutable arrays too.
    runtime.defineClass("QOBMutableArray", "QOBArray")
        .method("addObject:", "v@",
                [](const Call &c) {
                    items(c).push_back(c.arg(0));
                    return Value();
                })
        .method("insertObject:atIndex:", "v@Q",
                [](const Call &c) {
                    auto &list = items(c);
                    // An index past the end is clamped, so inserting at 10 into three items
                    // appends. The iterator arithmetic below would be undefined without this.
                    size_t at = std::min<size_t>(c.arg(1).unsignedValue(), list.size());
                    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), c.arg(0));
                    return Value();
                })
        .method("removeObject:", "v@",
                [](const Call &c) {
                    auto &list = items(c);
                    // remove_if only moves the kept items to the front; the erase then drops the
                    // tail. Every equal item goes, not just the first, and no match leaves the
                    // array unchanged.
                    list.erase(std::remove_if(list.begin(), list.end(),
                                              [&](const Value &v) { return v.equals(c.arg(0)); }),
                               list.end());
                    return Value();
                })
        .method("removeAllObjects", "v",
                [](const Call &c) {
                    items(c).clear();
                    return Value();
                })
        .method("replaceObjectAtIndex:withObject:", "vQ@", [](const Call &c) {
            // Called only for its bounds check, with the result dropped: the subscript on the next
            // line doesn't check, and this raises before anything is written.
            index(c, c.arg(0).unsignedValue());
            items(c)[c.arg(0).unsignedValue()] = c.arg(1);
            return Value();
        });
    builtinClasses().mutableArray = runtime.classNamed("QOBMutableArray");
}

void registerDictionaries(Runtime &runtime) {
    ClassBuilder dictionary = runtime.defineClass("QOBDictionary", "QOBObject");
    builtinClasses().dictionary = dictionary;
    dictionary
        .method("count", "Q",
                [](const Call &c) {
                    return Value(static_cast<unsigned long long>(c.self.dictionary()->entries.size()));
                })
        .method("objectForKey:", "@@",
                [](const Call &c) {
                    const Value *v = c.self.dictionary()->find(c.arg(0));
                    // A missing key and a key stored with nil both answer nil, so count or allKeys
                    // is needed to tell them apart.
                    return v ? *v : Value();
                })
        .method("allKeys", "@",
                [](const Call &c) {
                    std::vector<Value> keys;
                    // Walks entries in the same order as allValues, so item i of one belongs to
                    // item i of the other as long as the dictionary doesn't change in between.
                    for (const auto &[k, v] : c.self.dictionary()->entries)
                        keys.push_back(k);
                    return Value::arrayOf(std::move(keys));
                })
        .method("allValues", "@",
                [](const Call &c) {
                    std::vector<Value> values;
                    for (const auto &[k, v] : c.self.dictionary()->entries)
                        values.push_back(v);
                    return Value::arrayOf(std::move(values));
                })
        .method("copy", "@", [](const Call &c) { return Value::dictionaryOf(c.self.dictionary()->entries); })
        .method("mutableCopy", "@",
                [](const Call &c) { return Value::dictionaryOf(c.self.dictionary()->entries, true); });

    runtime.defineClass("QOBMutableDictionary", "QOBDictionary")
        .method("setObject:forKey:", "v@@",
                [](const Call &c) {
                    // Setting nil removes the key, so this method never stores a nil value. The
                    // arguments come object first, key second, the reverse of what set takes.
                    if (c.arg(0).isNil())
                        c.self.dictionary()->erase(c.arg(1));
                    else
                        c.self.dictionary()->set(c.arg(1), c.arg(0));
                    return Value();
                })
        .method("removeObjectForKey:", "v@", [](const Call &c) {
            // Removing an absent key has no effect; the answer of erase is ignored.
            c.self.dictionary()->erase(c.arg(0));
            return Value();
        });
    // Looked up by name because the chained definition above keeps no builder to assign from.
    builtinClasses().mutableDictionary = runtime.classNamed("QOBMutableDictionary");
}

void registerOthers(Runtime &runtime) {
    ClassBuilder date = runtime.defineClass("QOBDate", "QOBObject");
    builtinClasses().date = date;
    // A class method, sent to QOBDate itself; the methods after it need an instance that holds a
    // date.
    date.classMethod("date", "@", [](const Call &) { return Value(platform::Clock::now()); })
        .method("timeIntervalSinceReferenceDate", "d",
                [](const Call &c) { return Value(c.self.date()->secondsSinceReferenceDate); })
        .method("timeIntervalSinceDate:", "d@",
                [](const Call &c) {
                    auto other = c.arg(0).date();
                    // An argument that isn't a date gives an interval of 0 rather than raising.
                    // Otherwise the argument is the starting point of the interval.
                    return Value(other ? c.self.date()->secondsSince(*other) : 0.0);
                })
        .method("dateByAddingTimeInterval:", "@d",
                [](const Call &c) { return Value(c.self.date()->addingSeconds(c.arg(0).doubleValue())); });

    ClassBuilder data = runtime.defineClass("QOBData", "QOBObject");
    builtinClasses().data = data;
    data.method("length", "Q",
                [](const Call &c) { return Value(static_cast<unsigned long long>(c.self.data()->size())); });

    // One class serves points, sizes, rects and insets. Asking for a shape other than the one
    // stored gives a default-built one, because the readers don't convert between shapes.
    ClassBuilder boxed = runtime.defineClass("QOBValue", "QOBObject");
    builtinClasses().value = boxed;
    boxed
        .method("pointValue", "{Point}",
                [](const Call &c) { return Value(c.self.point().value_or(Point{})); })
        .method("sizeValue", "{Size}", [](const Call &c) { return Value(c.self.size().value_or(Size{})); })
        .method("rectValue", "{Rect}", [](const Call &c) { return Value(c.self.rect().value_or(Rect{})); })
        .method("edgeInsetsValue", "{Insets}",
                [](const Call &c) { return Value(c.self.insets().value_or(EdgeInsets{})); });

    ClassBuilder block = runtime.defineClass("QOBBlock", "QOBObject");
    builtinClasses().block = block;
    // Passes the call's own arguments straight to the stored function and hands back its result.
    // The receiver must hold a block, since the pointer isn't tested.
    block.method("invoke", "v", [](const Call &c) { return (*c.self.blockValue())(c.args); });
}

} // namespace

// The classes registered here derive from QOBObject, directly or through an immutable base. Each
// helper also fills its slots in builtinClasses(), so a new value class needs both steps.
void registerValueClasses(Runtime &runtime) {
    registerNumber(runtime);
    registerString(runtime);
    registerArrays(runtime);
    registerDictionaries(runtime);
    registerOthers(runtime);
}

} // namespace axrt
