// Readers of portal JSON values. A missing value is a null pointer, JSON null is Value::null().
//
// Invariants: nothing here throws on an unexpected kind. The string rule takes texts only; integer
// readers take integers, integral reals and decimal texts; boolean readers take booleans, numbers
// and texts (the platform's text-to-boolean reading); any other kind counts as absent. Only an "id"
// that is a JSON integer identifies a record.
#pragma once

#include <foundation/date_format.h>
#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

bool PLRJSONIsNull(const platform::Value *value);
std::optional<platform::Value> PLRJSONNonNull(const platform::Value *value);
// The text, or "" when missing, null or not a text.
std::string PLRJSONStringOrEmpty(const platform::Value *value);
bool PLRJSONBoolOrYes(const platform::Value *value);
const platform::DateFormatter &PLRJSONDateFormatter();
std::optional<platform::Date> PLRJSONDateFromString(const platform::Value *value);
// The elements that are dictionaries with an integer "id", by that id (a later duplicate wins), in the
// order each id first appeared. The pointers point into the array, which must outlive the result.
struct PLRJSONByID {
    std::vector<int64_t> order;
    std::unordered_map<int64_t, const platform::Value *> elements;
};
PLRJSONByID PLRJSONDictionaryByID(const platform::Value &array);

// Kind-aware readers of one key of a dictionary (none when absent, null or of another kind).
std::optional<std::string> PLRJSONText(const platform::Value &object, std::string_view key);
std::optional<int64_t> PLRJSONInteger(const platform::Value *value);
std::optional<int64_t> PLRJSONInteger(const platform::Value &object, std::string_view key);
std::optional<double> PLRJSONNumber(const platform::Value &object, std::string_view key);
// The integer value of a key, as a number's or a text's integer value is read: a fraction is cut
// toward zero (3.5 is 3), a text gives its leading integer ("3.5" is 3, "x" is 0), a boolean 0 or 1.
// None when absent, null or of another kind.
std::optional<int64_t> PLRJSONIntegerValue(const platform::Value &object, std::string_view key);
std::optional<bool> PLRJSONBool(const platform::Value *value);
std::optional<bool> PLRJSONBool(const platform::Value &object, std::string_view key);
const platform::Value *PLRJSONArray(const platform::Value &object, std::string_view key);
const platform::Value *PLRJSONObject(const platform::Value &object, std::string_view key);
// "id" when it is a JSON integer.
std::optional<int64_t> PLRJSONIdentifier(const platform::Value &object);
