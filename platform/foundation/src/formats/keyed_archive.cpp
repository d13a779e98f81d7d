// Keyed archives on binary property lists.
//
// Invariants: archive() and unarchive() are inverses on every Value tree whose coded objects are
// well formed. Decoding checks each class against the allow-list before it looks inside the object, so
// an unexpected class is refused without its contents being read; every structural surprise is an
// Error, never a partial value.
#include <foundation/keyed_archive.h>

#include <foundation/plist.h>

#include "format_errors.h"
#include "plist_binary_flattener.h"

#include <optional>
#include <span>
#include <string_view>

namespace platform::archive {
namespace {

using formats::archiveError;
using formats::writeError;

// Converts Value trees to and from a property list in which null, arrays and dictionaries become
// dictionaries tagged with a class name, while other scalars stay bare. Writing takes two passes:
// checkEncodable() first refuses trees that break the rules, then Layout numbers the objects in a
// Flattener, relying on those checks, and finish() yields the bytes. Reading parses the property
// list, checks its envelope, and lets Decoder match the root's class and rebuild the tree
// recursively. The helpers for sets, URLs, UUIDs and errors build and recognize the coded objects,
// and Decoder uses them to validate what it has read.
constexpr const char *kClassKey = "$class";
constexpr const char *kItemsKey = "$items";
constexpr const char *kKeysKey = "$keys";
constexpr const char *kValuesKey = "$values";

// The empty test comes first because front() on an empty view is undefined.
bool isReserved(std::string_view key) { return !key.empty() && key.front() == '$'; }

// Classes that archive() writes for Value's own kinds; a coded object may not take their names.
bool isCollectionClass(std::string_view name) {
    // "set" is absent on purpose: a set is an ordinary coded object in the Value tree, so callers
    // may supply that name.
    return name == "array" || name == "dictionary" || name == "null";
}

std::string scalarClassName(const Value &v) {
    switch (v.kind()) {
    case Value::Kind::Text:
        return "string";
    case Value::Kind::Binary:
        return "data";
    case Value::Kind::DateTime:
        return "date";
    default:
        // Booleans, integers and reals share this name, so a boolean root matches an expected
        // class of "number".
        return "number";
    }
}

// --- Encoding ------------------------------------------------------------------------------------
// The archive document is laid out straight into the binary writer's flattener, in the order the
// writer meets the encoded tree ({"$archive", "$root", "$version"} with every array, dictionary and
// null replaced by its class object), so the bytes are those of writing that tree, which is never
// built. The encoder's own errors are found first, by a walk of their own, as encoding the whole tree
// before writing it would find them.

// depth counts property-list levels, so whatever decoded from a readable archive encodes again.
Status checkEncodable(const Value &v, size_t depth) {
    // Null counts as a container because it is written as a dictionary holding its class; other
    // scalars add no level.
    bool container = v.isNull() || v.isArray() || v.isDictionary();
    if (container && depth >= formats::kMaxDepth)
        return writeError("archived value nests deeper than the property-list limit");
    if (const Value::Array *items = v.asArray()) {
        // Each item lands two levels down: the class object is at depth, its "$items" array at
        // depth + 1 and the item at depth + 2. For a root array at level 1, the items are
        // therefore checked at level 3.
        for (const Value &item : *items)
            PLATFORM_TRY(checkEncodable(item, depth + 2));
        return {};
    }
    const Value::Dictionary *dictionary = v.asDictionary();
    if (!dictionary)
        return {};
    // The presence of "$class" is what separates a coded object from a plain dictionary, whose
    // other keys may be any text, even with a leading "$".
    auto named = dictionary->find(kClassKey);
    if (named == dictionary->end()) {
        for (const auto &[key, item] : *dictionary)
            PLATFORM_TRY(checkEncodable(item, depth + 2));
        return {};
    }
    if (!named->second.isText())
        return writeError("a coded object's class must be text");
    const std::string &name = *named->second.asText();
    if (isCollectionClass(name))
        return writeError("a coded object cannot be of class \"" + name + "\"");
    for (const auto &[key, field] : *dictionary) {
        if (key == kClassKey)
            continue;
        // A set's "$items" is written as a bare array, not as an "array" class object, so its
        // members are checked directly. This is the one reserved field name a coded object may
        // carry besides "$class".
        if (name == "set" && key == kItemsKey) {
            if (!field.isArray())
                return writeError("a set's members must be an array");
            for (const Value &item : *field.asArray())
                PLATFORM_TRY(checkEncodable(item, depth + 2));
            continue;
        }
        if (isReserved(key))
            return writeError("coded object field \"" + key + "\" uses a reserved name");
        // Fields sit directly in the object's own dictionary, with no "$values" array between,
        // hence one level rather than two.
        PLATFORM_TRY(checkEncodable(field, depth + 1));
    }
    return {};
}

// Lays out the encoded form by numbering objects in the Flattener. Each method returns the object
// number its parent must store as a reference. It expects a value that checkEncodable() has
// accepted and does not repeat those checks.
class Layout {
public:
    explicit Layout(plist::binary::Flattener &out) : out_(out) {}

    // {"$archive": "keyed", "$root": root, "$version": 1}, the root laid out by `root(depth)`.
    template <typename Root> Result<uint64_t> document(Root root) {
        // Key lists here must stay in sorted order, since a real dictionary would be walked that
        // way and a different order would change the object numbers and the bytes. With a root of
        // true the numbers are: dictionary 0, "$archive" 1, "keyed" 2, "$root" 3, true 4,
        // "$version" 5 and the integer 1 is 6.
        static constexpr std::string_view kKeys[] = {"$archive", "$root", "$version"};
        return dictionary(0, kKeys, [&](size_t i, size_t depth) -> Result<uint64_t> {
            if (i == 0)
                return out_.addText("keyed");
            if (i == 1)
                return root(depth);
            return out_.add(Value(1), depth);
        });
    }

    // The encoding of the plain dictionary {key: value} (key not "$class").
    Result<uint64_t> entry(std::string_view key, const Value &value, size_t depth) {
        // The same keys, in the same order, as the plain-dictionary case of encoded(); the two
        // must change together or archiveEntry() and archive() would give different bytes for the
        // same entry.
        static constexpr std::string_view kKeys[] = {kClassKey, kKeysKey, kValuesKey};
        return dictionary(depth, kKeys, [&](size_t i, size_t d) -> Result<uint64_t> {
            if (i == 0)
                return out_.addText("dictionary");
            if (i == 1)
                return array(d, 1, [&](size_t, size_t) { return out_.addText(key); });
            return array(d, 1, [&](size_t, size_t dd) { return encoded(value, dd); });
        });
    }

    // What encoding `v` gives, at `depth`.
    Result<uint64_t> encoded(const Value &v, size_t depth) {
        switch (v.kind()) {
        case Value::Kind::Null: {
            static constexpr std::string_view kKeys[] = {kClassKey};
            return dictionary(depth, kKeys, [&](size_t, size_t) { return out_.addText("null"); });
        }
        case Value::Kind::Array: {
            static constexpr std::string_view kKeys[] = {kClassKey, kItemsKey};
            return dictionary(depth, kKeys, [&](size_t i, size_t d) -> Result<uint64_t> {
                return i == 0 ? out_.addText("array") : items(*v.asArray(), d);
            });
        }
        case Value::Kind::Dictionary: {
            const Value::Dictionary &fields = *v.asDictionary();
            // The class is dereferenced as text without a test because checkEncodable() has
            // already refused any other kind.
            if (auto named = fields.find(kClassKey); named != fields.end())
                return codedObject(*named->second.asText(), fields, depth);
            static constexpr std::string_view kKeys[] = {kClassKey, kKeysKey, kValuesKey};
            return dictionary(depth, kKeys, [&](size_t i, size_t d) -> Result<uint64_t> {
                if (i == 0)
                    return out_.addText("dictionary");
                // The layout callbacks receive a position, not an iterator, so the entry is looked
                // up by offset from begin(). Keys and values use the same j, which keeps the two
                // arrays parallel.
                auto entry = [&](size_t j) { return fields.begin() + static_cast<std::ptrdiff_t>(j); };
                if (i == 1)
                    return array(d, fields.size(),
                                 [&](size_t j, size_t) { return out_.addText(entry(j)->first); });
                return array(d, fields.size(),
                             [&](size_t j, size_t dd) { return encoded(entry(j)->second, dd); });
            });
        }
        default:
            // Null was handled above, so the Flattener's refusal of null is not reached from here.
            return out_.add(v, depth);
        }
    }

private:
    // A coded object's fields in key order, "$class" among them.
    Result<uint64_t> codedObject(const std::string &name, const Value::Dictionary &fields, size_t depth) {
        const size_t n = fields.size();
        // Room for 2n references: key i goes in slot i and its value in slot n + i. With two
        // fields, the keys fill slots 0 and 1 and the values slots 2 and 3.
        PLATFORM_TRY_ASSIGN(uint64_t index, out_.openCollection(0xD, depth, 2 * n));
        size_t i = 0;
        for (const auto &[key, field] : fields) {
            PLATFORM_TRY_ASSIGN(uint64_t keyRef, out_.addText(key));
            out_.setReference(index, i, keyRef);
            // The class name goes out as plain text and a set's members as a bare array; any other
            // field is encoded in full, so an array held in a field gets its own class object.
            auto value = key == kClassKey                    ? out_.addText(name)
                         : name == "set" && key == kItemsKey ? items(*field.asArray(), depth + 1)
                                                             : encoded(field, depth + 1);
            PLATFORM_TRY_ASSIGN(uint64_t valueRef, std::move(value));
            out_.setReference(index, n + i, valueRef);
            ++i;
        }
        // Closing moves the references out of the Flattener's open area and cuts that area off at
        // this collection's start. It must therefore follow the last setReference(), with every
        // nested collection already closed.
        out_.closeCollection(index);
        return index;
    }

    Result<uint64_t> items(const Value::Array &values, size_t depth) {
        return array(depth, values.size(), [&](size_t j, size_t d) { return encoded(values[j], d); });
    }

    template <typename ValueOf>
    Result<uint64_t> dictionary(size_t depth, std::span<const std::string_view> keys, ValueOf value) {
        // The dictionary takes its number before its contents do, so a parent's number is lower
        // than those of collections inside it. Each key is numbered just before its value,
        // although keys and values are stored in separate halves.
        PLATFORM_TRY_ASSIGN(uint64_t index, out_.openCollection(0xD, depth, 2 * keys.size()));
        for (size_t i = 0; i < keys.size(); ++i) {
            PLATFORM_TRY_ASSIGN(uint64_t keyRef, out_.addText(keys[i]));
            out_.setReference(index, i, keyRef);
            PLATFORM_TRY_ASSIGN(uint64_t valueRef, value(i, depth + 1));
            out_.setReference(index, keys.size() + i, valueRef);
        }
        out_.closeCollection(index);
        return index;
    }

    template <typename Item> Result<uint64_t> array(size_t depth, size_t count, Item item) {
        PLATFORM_TRY_ASSIGN(uint64_t index, out_.openCollection(0xA, depth, count));
        for (size_t j = 0; j < count; ++j) {
            PLATFORM_TRY_ASSIGN(uint64_t ref, item(j, depth + 1));
            out_.setReference(index, j, ref);
        }
        out_.closeCollection(index);
        return index;
    }

    // Borrowed: the Flattener must outlive the Layout, and the caller calls finish() on it.
    plist::binary::Flattener &out_;
};

// --- Decoding ------------------------------------------------------------------------------------

class Decoder {
public:
    // Keeps a reference to the set and a view of the name, not copies, so both must outlive the
    // decoder.
    Decoder(const std::set<std::string> &allowed, std::string_view expected)
        : allowed_(allowed), expected_(expected) {}

    Result<Value> decodeRoot(const Value &root) {
        const std::string *name = className(root);
        // A root without a class name is given one from its kind so it can be compared with the
        // expected class. This settles the comparison alone: decode() still refuses a bare array
        // or a dictionary without a class.
        std::string actual = name ? *name : root.isArray() ? "array" : scalarClassName(root);
        if (actual != expected_)
            return archiveError("archived root is of class \"" + actual + "\", not the expected \"" +
                                std::string(expected_) + "\"");
        return decode(root);
    }

private:
    bool allows(const std::string &name) const {
        // The expected class is accepted at any depth, not just at the root. "array" and
        // "dictionary" get no exemption: unless expected, they have to be listed before a nested
        // one decodes.
        return name == "null" || name == expected_ || allowed_.count(name) != 0;
    }

    Result<Value> decode(const Value &v) {
        // The encoder places arrays just under "$items", "$keys" and "$values", which the
        // collection decoders open themselves, so an array arriving here was not written by it.
        if (v.isArray())
            return archiveError("archive holds an array outside a collection object");
        // Bare scalars carry no class and pass without consulting the allow-list.
        if (!v.isDictionary())
            return v;
        const std::string *name = className(v);
        if (!name)
            return archiveError("archived object has no class");
        if (!allows(*name))
            return archiveError("archived class \"" + *name + "\" is not among the allowed classes");
        if (*name == "null")
            return Value::null();
        if (*name == "array")
            return decodeItems(v);
        if (*name == "dictionary")
            return decodeDictionary(v);
        if (*name == "set") {
            // Sets are decoded before the generic path because decodeFields() would refuse
            // "$items" as a reserved field. Rebuilding through setObject() keeps just the class
            // and the members.
            PLATFORM_TRY_ASSIGN(Value items, decodeItems(v));
            return setObject(std::move(*items.asArray()));
        }
        if (*name == "error")
            return decodeError(v);
        // Any other allowed class stays a dictionary with its "$class" and decoded fields. "url"
        // and "uuid" are also tested for their payload, so a caller receiving one can convert it
        // back.
        PLATFORM_TRY_ASSIGN(Value object, decodeFields(v));
        if (*name == "url" && !urlFromObject(object))
            return archiveError("archived URL has no text");
        if (*name == "uuid" && !uuidFromObject(object))
            return archiveError("archived UUID does not hold 16 bytes");
        return object;
    }

    Result<Value> decodeItems(const Value &v) {
        const Value *items = v.find(kItemsKey);
        if (!items || !items->isArray())
            return archiveError("archived collection has no items");
        Value::Array decoded;
        decoded.reserve(items->size());
        for (const Value &item : *items->asArray()) {
            PLATFORM_TRY_ASSIGN(Value d, decode(item));
            decoded.push_back(std::move(d));
        }
        return Value(std::move(decoded));
    }

    Result<Value> decodeDictionary(const Value &v) {
        const Value *keys = v.find(kKeysKey);
        const Value *values = v.find(kValuesKey);
        // The sizes must agree because the loop pairs entries by index; the kind tests come first
        // so that both sizes are those of arrays.
        if (!keys || !values || !keys->isArray() || !values->isArray() || keys->size() != values->size())
            return archiveError("archived dictionary has mismatched keys and values");
        // Entries gather in archive order and are sorted once, so keys in any order cost n log n.
        Value::Dictionary::Entries decoded;
        for (size_t i = 0; i < keys->size(); ++i) {
            const std::string *key = keys->at(i).asText();
            if (!key)
                return archiveError("archived dictionary key is not text");
            // A plain dictionary with "$class" would archive again as a coded object.
            if (*key == kClassKey)
                return archiveError("archived dictionary uses the reserved key \"$class\"");
            PLATFORM_TRY_ASSIGN(Value item, decode(values->at(i)));
            decoded.emplace_back(*key, std::move(item));
        }
        // A repeated key: the last one wins.
        return Value(Value::Dictionary::fromEntries(decoded));
    }

    Result<Value> decodeFields(const Value &v) {
        Value::Dictionary decoded;
        for (const auto &[key, field] : *v.asDictionary()) {
            // Copied as it is, because the class name is plain text rather than an encoded field,
            // and the reserved-name test below would refuse it.
            if (key == kClassKey) {
                decoded.emplace(key, field);
                continue;
            }
            if (isReserved(key))
                return archiveError("archived object has reserved field \"" + key + "\"");
            PLATFORM_TRY_ASSIGN(decoded[key], decode(field));
        }
        return Value(std::move(decoded));
    }

    Result<Value> decodeError(const Value &v) {
        // Errors bring their own allow-list, which replaces the caller's for everything inside
        // them. The caller thus need not list "dictionary" to read userInfo, but a "url" inside
        // userInfo is refused even if the caller allows it.
        static const std::set<std::string> kErrorContents = {"array", "dictionary", "error"};
        Decoder inner(kErrorContents, "error");
        // Calls decodeFields() directly: decode() would see class "error", come back here and
        // recurse without end. Nested underlying errors do take that route, each with its own
        // inner decoder.
        PLATFORM_TRY_ASSIGN(Value object, inner.decodeFields(v));
        if (!errorFromObject(object))
            return archiveError("archived error lacks its domain or code");
        return object;
    }

    const std::set<std::string> &allowed_;
    std::string_view expected_;
};

} // namespace

Value codedObject(std::string name, Value::Dictionary fields) {
    // Assignment replaces any "$class" already among the fields. Names and fields are not
    // validated here; that happens when the object is archived.
    fields[kClassKey] = Value(std::move(name));
    return Value(std::move(fields));
}

const std::string *className(const Value &coded) {
    const Value *name = coded.find(kClassKey);
    // Null both when there is no class and when the class is not text. The pointer refers into the
    // coded value and is valid no longer than that value.
    return name ? name->asText() : nullptr;
}

Value setObject(Value::Array members) { return codedObject("set", {{kItemsKey, Value(std::move(members))}}); }

Value urlObject(std::string urlString) {
    return codedObject("url", {{"string", Value(std::move(urlString))}});
}

Value uuidObject(const UUID &uuid) {
    return codedObject("uuid", {{"bytes", Value(Data(uuid.bytes().begin(), uuid.bytes().end()))}});
}

Value errorObject(const Error &error) {
    Value::Dictionary fields = {{"domain", Value(error.domain())},
                                {"code", Value(error.code())},
                                {"userInfo", Value(error.userInfo())}};
    // Recursion encodes the whole chain of underlying errors, one nested object per link; the
    // field is left out at the end of the chain.
    if (auto underlying = error.underlyingError())
        fields.emplace("underlying", errorObject(*underlying));
    return codedObject("error", std::move(fields));
}

std::optional<Error> errorFromObject(const Value &coded) {
    const std::string *name = className(coded);
    const std::string *domain = coded["domain"].asText();
    std::optional<int64_t> code = coded["code"].asInt64();
    // Class, domain and code are required, while userInfo may be missing and then becomes an empty
    // dictionary.
    if (!name || *name != "error" || !domain || !code)
        return std::nullopt;
    const Value::Dictionary *info = coded["userInfo"].asDictionary();
    Error error(*domain, *code, info ? *info : Value::Dictionary{});
    if (const Value *underlying = coded.find("underlying")) {
        if (auto u = errorFromObject(*underlying))
            error.setUnderlyingError(std::move(*u));
    }
    return error;
}

std::optional<UUID> uuidFromObject(const Value &coded) {
    const std::string *name = className(coded);
    const Data *bytes = coded["bytes"].asData();
    // The exact size is tested before the copy below, which would otherwise overrun the fixed
    // array or leave part of it unset.
    if (!name || *name != "uuid" || !bytes || bytes->size() != 16)
        return std::nullopt;
    UUID::Bytes b;
    std::copy(bytes->begin(), bytes->end(), b.begin());
    return UUID(b);
}

const std::string *urlFromObject(const Value &coded) {
    const std::string *name = className(coded);
    if (!name || *name != "url")
        return nullptr;
    return coded["string"].asText();
}

namespace {

// The Flattener stores a pointer to its options, and the thread's instance keeps that pointer
// between calls, so the options need static lifetime.
const plist::WriteOptions kWriteOptions;

// Set once the thread's flattener is gone (an archive made while the thread's own objects are
// destroyed then uses one of its own).
thread_local bool tFlattenerGone = false;

struct ThreadFlattener {
    plist::binary::Flattener flattener{kWriteOptions};
    ~ThreadFlattener() { tFlattenerGone = true; }
};

// One flattener per thread, reused: an object store archives an attribute per row it writes.
plist::binary::Flattener &flattenerOfThisThread(std::optional<plist::binary::Flattener> &own) {
    // The flag is a plain bool with no destructor, so it can still be read while the thread's
    // other objects are being destroyed. The fallback lives in the caller's optional, which keeps
    // the returned reference valid.
    if (tFlattenerGone)
        return own.emplace(kWriteOptions);
    thread_local ThreadFlattener mine;
    // Resetting before use also clears what an earlier archive left behind when it failed halfway
    // with collections still open.
    mine.flattener.reset(kWriteOptions);
    return mine.flattener;
}

} // namespace

Result<Data> archive(const Value &root) {
    // The root sits one level below the archive's own dictionary.
    PLATFORM_TRY(checkEncodable(root, 1));
    std::optional<plist::binary::Flattener> own;
    plist::binary::Flattener &flattener = flattenerOfThisThread(own);
    Layout layout(flattener);
    PLATFORM_TRY(layout.document([&](size_t depth) { return layout.encoded(root, depth); }));
    // Large data and ASCII text are held as views into root until this call copies them, so root
    // must stay alive and unchanged up to here.
    return flattener.finish();
}

Result<Data> archiveEntry(std::string_view key, const Value &value) {
    // With this key the pair is a coded object, not a plain entry, so it takes the full route,
    // where the class rules are checked. Other keys avoid building a dictionary around the value.
    if (key == kClassKey)
        return archive(Value::dictionary({{std::string(key), value}}));
    // The dictionary sits at level 1, its value two levels further down (in "$values").
    PLATFORM_TRY(checkEncodable(value, 3));
    std::optional<plist::binary::Flattener> own;
    plist::binary::Flattener &flattener = flattenerOfThisThread(own);
    Layout layout(flattener);
    PLATFORM_TRY(layout.document([&](size_t depth) { return layout.entry(key, value, depth); }));
    return flattener.finish();
}

Result<Value> unarchive(const Data &bytes, const DecodeOptions &options) {
    Result<Value> document = plist::readValue(bytes);
    if (!document)
        return archiveError("keyed archive is not a readable property list: " +
                            document.error().localizedDescription());
    // Points into document, which therefore has to live until decoding ends.
    const Value *root = document->find("$root");
    if (document.value()["$archive"].textOr() != "keyed" || document.value()["$version"].asInt64() != 1 ||
        !root)
        return archiveError("data is not a keyed archive");
    // The order matters: the envelope's marker and version are confirmed above before the root is
    // interpreted, and decodeRoot() compares the root's class before decoding its contents.
    return Decoder(options.allowedClasses, options.expectedClass).decodeRoot(*root);
}

} // namespace platform::archive
