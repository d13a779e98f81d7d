// The keyed coder over foundation's keyed archives.
#include <axrt/coder.h>

#include "kit_internal.h"

#include <foundation/error.h>
#include <foundation/keyed_archive.h>

namespace axrt {

namespace {

// Turns runtime values into foundation values and back, recursing through arrays, dictionaries and
// objects. To write an object, a fresh coder is sent along with encodeWithCoder:, the object calls
// the encode natives on it, and the collected fields are packed under the class name. Reading
// mirrors this: the fields are put on a new coder, and initWithCoder: pulls them out by key. The
// natives cannot return an error to the object calling them, so the first one is kept on the coder
// and checked once the object's method returns.
platform::Error coderError(int64_t code, const std::string &why) {
    return platform::Error::make(platform::kGeneralErrorDomain, code, why);
}

// A coder: the fields being written, or those being read, of one object.
class CoderObject final : public Object {
public:
    using Object::Object;
    platform::Value::Dictionary fields;
    int depth = 0;                          // how deep the object being written lies
    std::optional<platform::Error> failure; // the first thing that could not be written or read
};

// Gives null when the receiver is no CoderObject; the natives then answer nil, false or zero.
CoderObject *coderOf(const Call &c) { return dynamic_cast<CoderObject *>(c.object()); }

// The self reference is bound after construction because the shared pointer does not exist before
// that. Callers may static_cast the result, since a CoderObject is what is made for either class
// name.
Id makeCoder(const char *className) {
    auto coder = std::make_shared<CoderObject>(Runtime::shared().classNamed(className));
    coder->bindSelf(coder);
    return coder;
}

platform::Result<platform::Value> encode(const Value &v, int depth);

platform::Result<platform::Value> encodeObject(const Value &v, int depth) {
    static const Sel encodeWithCoder = sel("encodeWithCoder:");
    if (!respondsToSelector(v, encodeWithCoder))
        return coderError(platform::kPropertyListWriteInvalidError,
                          classNameOf(v) + " does not encode itself");
    Id coder = makeCoder(kit::kKeyedArchiver);
    auto *state = static_cast<CoderObject *>(coder.get());
    // Must be set before the send: the encode natives read it to carry the nesting count on
    // through the object's own method.
    state->depth = depth;
    send(v, encodeWithCoder, Value(coder));
    // One failed field rejects the whole object, even if the others were written.
    if (state->failure)
        return *state->failure;
    return platform::archive::codedObject(classNameOf(v), std::move(state->fields));
}

platform::Result<platform::Value> encode(const Value &v, int depth) {
    // The root starts at 0, and each array, dictionary or object adds one, so in [[5]] the 5 is at
    // depth 2. Depth 64 still passes and 65 fails. No record is kept of objects already written,
    // so this limit is what ends a cycle: two objects that encode each other stop here with an
    // error instead of overflowing the stack.
    if (depth > 64)
        return coderError(platform::kPropertyListWriteInvalidError, "objects nest too deeply");
    using K = Value::Kind;
    switch (v.kind()) {
    case K::Nil:
        return platform::Value::null();
    case K::Bool:
        return platform::Value(v.boolValue());
    case K::Int:
        return platform::Value(static_cast<long long>(v.intValue()));
    // Kept apart from Int because a value above the signed range, such as 18446744073709551615,
    // would turn into -1 there.
    case K::UInt:
        return platform::Value(static_cast<unsigned long long>(v.unsignedValue()));
    case K::Float:
    case K::Double:
        return platform::Value(v.doubleValue());
    case K::String:
        return platform::Value(*v.string());
    case K::Date:
        return platform::Value(*v.date());
    case K::Data:
        return platform::Value(*v.data());
    case K::Array: {
        platform::Value::Array items;
        for (const Value &item : v.array()->items) {
            PLATFORM_TRY_ASSIGN(auto encoded, encode(item, depth + 1));
            items.push_back(std::move(encoded));
        }
        return platform::Value(std::move(items));
    }
    case K::Dictionary: {
        platform::Value::Dictionary entries;
        for (const auto &[key, value] : v.dictionary()->entries) {
            // Foundation dictionaries are keyed by text here, so a single number key fails the
            // whole dictionary.
            if (!key.isString())
                return coderError(platform::kPropertyListWriteInvalidError, "a dictionary key is no string");
            PLATFORM_TRY_ASSIGN(auto encoded, encode(value, depth + 1));
            entries[*key.string()] = std::move(encoded);
        }
        return platform::Value(std::move(entries));
    }
    case K::Object:
    case K::WeakObject:
        // An object kind can still hold nil, which is written as null and not sent
        // encodeWithCoder:.
        return v.isNil() ? platform::Value::null() : encodeObject(v, depth + 1);
    default:
        return coderError(platform::kPropertyListWriteInvalidError,
                          "a " + classNameOf(v) + " value cannot be archived");
    }
}

platform::Result<Value> decode(const platform::Value &v) {
    // This test must come before the dictionary one below: a coded object is itself a dictionary,
    // and would otherwise come back as plain entries.
    if (const std::string *name = platform::archive::className(v)) {
        Class *cls = AXSafeClassFromString(*name);
        static const Sel initWithCoder = sel("initWithCoder:");
        if (!cls || !cls->lookup(Side::Instance, initWithCoder))
            return coderError(platform::kCoderReadCorruptError, "no class " + *name + " to decode");
        Id coder = makeCoder(kit::kKeyedUnarchiver);
        auto *state = static_cast<CoderObject *>(coder.get());
        // The class marker is left out, so the object sees only the fields it wrote. The encoder
        // refuses keys that start with a dollar sign, so no field of its own is dropped here.
        for (const auto &[key, field] : *v.asDictionary())
            if (key != "$class")
                state->fields[key] = field;
        // The answer of initWithCoder: is used, not that of alloc, because an initializer may
        // return another object or nil.
        Value made = send(send(Value(cls), sel("alloc")), initWithCoder, Value(coder));
        if (state->failure)
            return *state->failure;
        return made;
    }
    if (const auto *array = v.asArray()) {
        std::vector<Value> items;
        for (const auto &item : *array) {
            PLATFORM_TRY_ASSIGN(auto decoded, decode(item));
            items.push_back(std::move(decoded));
        }
        return Value::arrayOf(std::move(items));
    }
    if (const auto *dictionary = v.asDictionary()) {
        std::vector<std::pair<Value, Value>> entries;
        for (const auto &[key, item] : *dictionary) {
            PLATFORM_TRY_ASSIGN(auto decoded, decode(item));
            entries.emplace_back(Value(key), std::move(decoded));
        }
        return Value::dictionaryOf(std::move(entries));
    }
    return Value::fromFoundation(v);
}

// Writing a field: encode the argument, or keep the first failure on the coder.
Imp encoder() {
    return [](const Call &c) {
        CoderObject *coder = coderOf(c);
        if (!coder)
            return Value();
        // The value is encoded before the key is looked at, so when both are bad the value's error
        // is the one kept.
        auto encoded = encode(c.arg(0), coder->depth);
        if (!encoded.ok()) {
            if (!coder->failure)
                coder->failure = encoded.error();
            return Value();
        }
        std::string key = c.arg(1).stringOr();
        if (key.empty() || key[0] == '$') {
            if (!coder->failure)
                coder->failure =
                    coderError(platform::kPropertyListWriteInvalidError, "a key that is empty or reserved");
            return Value();
        }
        // Writing the same key twice keeps the later value.
        coder->fields[key] = std::move(*encoded);
        return Value();
    };
}

// Points into the coder's own map, so use it before the fields change or the coder goes away. A
// key written with nil is present and holds null, so containsValueForKey: answers true for it.
const platform::Value *field(const Call &c) {
    CoderObject *coder = coderOf(c);
    if (!coder)
        return nullptr;
    auto it = coder->fields.find(c.arg(0).stringOr());
    return it == coder->fields.end() ? nullptr : &it->second;
}

} // namespace

void registerCoderClasses(Runtime &runtime) {
    runtime.defineProtocol(kit::kSecureCoding);
    runtime.defineClass(kit::kCoder, kit::kObject);
    runtime.defineClass(kit::kKeyedArchiver, kit::kCoder)
        .method("encodeObject:forKey:", "v@@", encoder())
        .method("encodeBool:forKey:", "vc@", encoder())
        .method("encodeInteger:forKey:", "vq@", encoder())
        .method("encodeDouble:forKey:", "vd@", encoder())
        .method("encodeFloat:forKey:", "vf@", encoder());
    runtime.defineClass(kit::kKeyedUnarchiver, kit::kCoder)
        .method("containsValueForKey:", "c@", [](const Call &c) { return Value(field(c) != nullptr); })
        .method("decodeObjectForKey:", "@@",
                [](const Call &c) {
                    const platform::Value *f = field(c);
                    if (!f)
                        return Value();
                    // Decoding happens on each request, so asking twice for one key builds two
                    // separate objects.
                    auto decoded = decode(*f);
                    if (!decoded.ok()) {
                        // The object gets nil and carries on; decode finds the failure after
                        // initWithCoder: returns and discards the object.
                        if (CoderObject *coder = coderOf(c); coder && !coder->failure)
                            coder->failure = decoded.error();
                        return Value();
                    }
                    return *decoded;
                })
        .method("decodeBoolForKey:", "c@",
                [](const Call &c) {
                    const platform::Value *f = field(c);
                    return Value(f && f->asBool().value_or(false));
                })
        .method("decodeIntegerForKey:", "q@",
                [](const Call &c) {
                    const platform::Value *f = field(c);
                    return Value(static_cast<long long>(f ? f->asInt64().value_or(0) : 0));
                })
        .method("decodeDoubleForKey:", "d@", [](const Call &c) {
            const platform::Value *f = field(c);
            return Value(f ? f->asDouble().value_or(0) : 0.0);
        });
}

platform::Result<platform::Value> encodedValue(const Value &root) { return encode(root, 0); }

platform::Result<platform::Data> archivedDataWithRootObject(const Value &root) {
    PLATFORM_TRY_ASSIGN(auto encoded, encode(root, 0));
    return platform::archive::archive(encoded);
}

platform::Result<Value> decodedValue(const platform::Value &encoded) { return decode(encoded); }

platform::Result<Value> unarchivedObjectOfClass(std::string_view className,
                                                const std::set<std::string> &allowedClasses,
                                                const platform::Data &data) {
    // The class name and the allowed set are passed to unarchive first, so an error there returns
    // before any initWithCoder: is sent.
    PLATFORM_TRY_ASSIGN(auto encoded,
                        platform::archive::unarchive(data, {std::string(className), allowedClasses}));
    return decode(encoded);
}

} // namespace axrt
