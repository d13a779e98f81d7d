// Keyed archives: a self-describing binary property list
//   {"$archive": "keyed", "$version": 1, "$root": object}
// A coded object is {"$class": name, fields...}; arrays {"$class": "array", "$items": [...]};
// dictionaries {"$class": "dictionary", "$keys": [...], "$values": [...]}; built-in classes "set",
// "url", "uuid", "null" and "error"; scalars are stored as they are; "$" keys are reserved.
// Decoding always names the expected top-level class and an allow-list of classes.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <set>
#include <string>

namespace platform::archive {

// A coded object in Value form: {"$class": name, field: value, ...}. Fields hold scalars, other coded
// objects, arrays and dictionaries (encoded as the classes above).
Value codedObject(std::string className, Value::Dictionary fields);
const std::string *className(const Value &coded);

// Encodes a Value tree: arrays and dictionaries become the built-in classes; Value dictionaries that
// carry "$class" are coded objects.
Result<Data> archive(const Value &root);

struct DecodeOptions {
    std::string expectedClass;            // the top-level class ("array", "dictionary", or a coded class)
    std::set<std::string> allowedClasses; // every class met below the top must be in here
};

// Gives the Value tree back (the inverse of archive()). A class or allow-list mismatch gives an Error
// (kGeneralErrorDomain, kCoderReadCorruptError 4864) and no value.
Result<Value> unarchive(const Data &bytes, const DecodeOptions &options);

} // namespace platform::archive
