// Keyed archives: a self-describing binary property list
//   {"$archive": "keyed", "$version": 1, "$root": object}
// A coded object is {"$class": name, fields...}; arrays {"$class": "array", "$items": [...]};
// dictionaries {"$class": "dictionary", "$keys": [...], "$values": [...]}; built-in classes "set"
// ({"$items": [...]}), "url" ({"string": text}), "uuid" ({"bytes": 16 bytes}), "null" (the null
// marker) and "error" ({"domain", "code", "userInfo", "underlying"}); scalars are stored as they are;
// "$" keys are reserved.
//
// Decoding always names the expected top-level class and an allow-list of classes: there is no
// unrestricted mode. Scalars and the null marker instantiate nothing and are always accepted; at the top
// their class names are "string", "number" (integers, reals, booleans), "data" and "date".
#pragma once

#include <foundation/error.h>
#include <foundation/result.h>
#include <foundation/uuid.h>
#include <foundation/value.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace platform::archive {

// A coded object in Value form: {"$class": name, field: value, ...}. Fields hold scalars, other coded
// objects, arrays and dictionaries (encoded as the classes above). Field names must not start with "$".
Value codedObject(std::string className, Value::Dictionary fields);
// The "$class" of a coded object (built-in ones included), or nullptr for anything else.
const std::string *className(const Value &coded);

// The built-in classes in Value form, and their readers (none when the Value is not of that class).
Value setObject(Value::Array members);
Value urlObject(std::string urlString);
Value uuidObject(const UUID &uuid);
Value errorObject(const Error &error);
std::optional<Error> errorFromObject(const Value &coded);
std::optional<UUID> uuidFromObject(const Value &coded);
const std::string *urlFromObject(const Value &coded);

// Encodes a Value tree: arrays and dictionaries become the built-in classes, null the null marker;
// Value dictionaries that carry "$class" are coded objects. A malformed coded object (reserved field,
// a coded class named like a built-in collection) is an Error (kPropertyListWriteInvalidError 3851).
Result<Data> archive(const Value &root);
// The archive of the one-entry dictionary {key: value}, the same bytes as archive() of it, without
// building that dictionary (so `value` is not copied).
Result<Data> archiveEntry(std::string_view key, const Value &value);

struct DecodeOptions {
    std::string expectedClass;            // the top-level class ("array", "dictionary", or a coded class)
    std::set<std::string> allowedClasses; // every class met below the top must be in here or be expectedClass
};

// Gives the Value tree back (the inverse of archive()). A class or allow-list mismatch, or bytes that
// are no keyed archive, give an Error (kGeneralErrorDomain, kCoderReadCorruptError 4864) and no value.
// An error object's own fields are read with the classes an error may hold (array, dictionary, error).
Result<Value> unarchive(const Data &bytes, const DecodeOptions &options);

} // namespace platform::archive
