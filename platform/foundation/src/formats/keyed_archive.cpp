// Keyed archives on binary property lists.
//
// Invariants: archive() and unarchive() are inverses on every Value tree whose coded objects are
// well formed. Decoding checks each class against the allow-list before it looks inside the object, so
// an unexpected class is refused without its contents being read; every structural surprise is an
// Error, never a partial value.
#include <foundation/keyed_archive.h>

#include <foundation/plist.h>

#include "format_errors.h"

namespace platform::archive {
namespace {

using formats::archiveError;
using formats::writeError;

constexpr const char *kClassKey = "$class";
constexpr const char *kItemsKey = "$items";
constexpr const char *kKeysKey = "$keys";
constexpr const char *kValuesKey = "$values";

bool isReserved(std::string_view key) { return !key.empty() && key.front() == '$'; }

// Classes that archive() writes for Value's own kinds; a coded object may not take their names.
bool isCollectionClass(std::string_view name) {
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
        return "number";
    }
}

// --- Encoding ------------------------------------------------------------------------------------

Result<Value> encode(const Value &v, size_t depth);

Result<Value> encodeItems(const Value::Array &items, size_t depth) {
    Value::Array encoded;
    encoded.reserve(items.size());
    for (const Value &item : items) {
        PLATFORM_TRY_ASSIGN(Value e, encode(item, depth + 2));
        encoded.push_back(std::move(e));
    }
    return Value(std::move(encoded));
}

Result<Value> encodeCodedObject(const std::string &name, const Value::Dictionary &fields, size_t depth) {
    if (isCollectionClass(name))
        return writeError("a coded object cannot be of class \"" + name + "\"");
    Value::Dictionary encoded;
    for (const auto &[key, field] : fields) {
        if (key == kClassKey)
            continue;
        if (name == "set" && key == kItemsKey) {
            if (!field.isArray())
                return writeError("a set's members must be an array");
            PLATFORM_TRY_ASSIGN(encoded[key], encodeItems(*field.asArray(), depth));
            continue;
        }
        if (isReserved(key))
            return writeError("coded object field \"" + key + "\" uses a reserved name");
        PLATFORM_TRY_ASSIGN(encoded[key], encode(field, depth + 1));
    }
    encoded[kClassKey] = Value(name);
    return Value(std::move(encoded));
}

Result<Value> encode(const Value &v, size_t depth) {
    // depth counts property-list levels, so whatever decoded from a readable archive encodes again.
    bool container = v.isNull() || v.isArray() || v.isDictionary();
    if (container && depth >= formats::kMaxDepth)
        return writeError("archived value nests deeper than the property-list limit");
    switch (v.kind()) {
    case Value::Kind::Null:
        return Value::dictionary({{kClassKey, Value("null")}});
    case Value::Kind::Array: {
        PLATFORM_TRY_ASSIGN(Value items, encodeItems(*v.asArray(), depth));
        return Value::dictionary({{kClassKey, Value("array")}, {kItemsKey, std::move(items)}});
    }
    case Value::Kind::Dictionary: {
        const Value::Dictionary &dictionary = *v.asDictionary();
        if (auto it = dictionary.find(kClassKey); it != dictionary.end()) {
            if (!it->second.isText())
                return writeError("a coded object's class must be text");
            return encodeCodedObject(*it->second.asText(), dictionary, depth);
        }
        Value::Array keys, values;
        keys.reserve(dictionary.size());
        values.reserve(dictionary.size());
        for (const auto &[key, item] : dictionary) {
            keys.emplace_back(key);
            PLATFORM_TRY_ASSIGN(Value e, encode(item, depth + 2));
            values.push_back(std::move(e));
        }
        return Value::dictionary({{kClassKey, Value("dictionary")},
                                  {kKeysKey, Value(std::move(keys))},
                                  {kValuesKey, Value(std::move(values))}});
    }
    default:
        return v;
    }
}

// --- Decoding ------------------------------------------------------------------------------------

class Decoder {
public:
    Decoder(const std::set<std::string> &allowed, std::string_view expected)
        : allowed_(allowed), expected_(expected) {}

    Result<Value> decodeRoot(const Value &root) {
        const std::string *name = className(root);
        std::string actual = name ? *name : root.isArray() ? "array" : scalarClassName(root);
        if (actual != expected_)
            return archiveError("archived root is of class \"" + actual + "\", not the expected \"" +
                                std::string(expected_) + "\"");
        return decode(root);
    }

private:
    bool allows(const std::string &name) const {
        return name == "null" || name == expected_ || allowed_.count(name) != 0;
    }

    Result<Value> decode(const Value &v) {
        if (v.isArray())
            return archiveError("archive holds an array outside a collection object");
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
            PLATFORM_TRY_ASSIGN(Value items, decodeItems(v));
            return setObject(std::move(*items.asArray()));
        }
        if (*name == "error")
            return decodeError(v);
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
        static const std::set<std::string> kErrorContents = {"array", "dictionary", "error"};
        Decoder inner(kErrorContents, "error");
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
    fields[kClassKey] = Value(std::move(name));
    return Value(std::move(fields));
}

const std::string *className(const Value &coded) {
    const Value *name = coded.find(kClassKey);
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
    if (auto underlying = error.underlyingError())
        fields.emplace("underlying", errorObject(*underlying));
    return codedObject("error", std::move(fields));
}

std::optional<Error> errorFromObject(const Value &coded) {
    const std::string *name = className(coded);
    const std::string *domain = coded["domain"].asText();
    std::optional<int64_t> code = coded["code"].asInt64();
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

Result<Data> archive(const Value &root) {
    // The root sits one level below the archive's own dictionary.
    PLATFORM_TRY_ASSIGN(Value encoded, encode(root, 1));
    Value document = Value::dictionary(
        {{"$archive", Value("keyed")}, {"$version", Value(1)}, {"$root", std::move(encoded)}});
    return plist::write(document, plist::Format::Binary);
}

Result<Value> unarchive(const Data &bytes, const DecodeOptions &options) {
    Result<Value> document = plist::readValue(bytes);
    if (!document)
        return archiveError("keyed archive is not a readable property list: " +
                            document.error().localizedDescription());
    const Value *root = document->find("$root");
    if (document.value()["$archive"].textOr() != "keyed" || document.value()["$version"].asInt64() != 1 ||
        !root)
        return archiveError("data is not a keyed archive");
    return Decoder(options.allowedClasses, options.expectedClass).decodeRoot(*root);
}

} // namespace platform::archive
