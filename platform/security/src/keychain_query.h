// Reading keychain queries and attribute dictionaries: which keys are known, of which kind, for which
// item class; and building an item's answer from the return options.
//
// Invariants: a stored item is a dictionary holding kClass, its attributes, kValueData (a certificate
// item: its DER) and kValuePersistentRef; nothing else. Parsing never changes the caller's value.
#pragma once

#include <security/keychain.h>

#include "keychain_store.h"

#include <optional>
#include <string>

namespace platform::security::detail {

enum class QueryUse {
    Add,    // attributes of a new item (+ its value, + return options)
    Match,  // a query of copy-matching, update or delete (+ return options, + match limit)
    Change, // the attributes an update sets
};

struct KeychainQuery {
    std::optional<std::string> itemClass;
    Value::Dictionary attributes; // attribute keys only (matched, or set)
    std::optional<Value> valueData;
    std::optional<Value> valueRef;
    std::optional<Data> persistentRef;
    bool returnData = false;
    bool returnAttributes = false;
    bool returnRef = false;
    bool returnPersistentRef = false;
    size_t limit = 1;
    bool limitOne = true;
};

// Statuses: kStatusBadParameter (not a dictionary, unknown key, wrong kind, key not valid for the
// class or the use).
SecurityStatus parseQuery(const Value &value, QueryUse use, KeychainQuery *out);

bool itemMatches(const Value::Dictionary &item, const KeychainQuery &query);

// Whether two items of one class share a primary key.
bool samePrimaryKey(const Value::Dictionary &a, const Value::Dictionary &b);
// Equal for items that share a primary key (and, rarely, for some that do not).
size_t primaryKeyHash(const Value::Dictionary &item);

// The answer for one item under the query's return options, or null when none is asked.
Value itemAnswer(const Value::Dictionary &item, const KeychainQuery &query);

std::string textAttribute(const Value::Dictionary &item, const char *key);

} // namespace platform::security::detail
