// The keychain's key table and the matching and answering of items.
#include "keychain_query.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <string_view>

namespace platform::security::detail {

namespace keys = platform::security::keychain;

namespace {

// The shape a value must have to be accepted for an attribute; kindFits is the test for each.
enum class Kind { Text, Data, DataOrText, Integer, Boolean, Date, AnyValue };
// The item class an attribute belongs to; classFits compares it with the class the query names.
enum class Classes { Both, Password, Certificate };

struct AttributeRule {
    std::string_view key;
    Kind kind;
    Classes classes;
    bool setByKeychain; // matched in queries, never given on add or update
};

// The one list of attributes parseQuery accepts: a key that is neither here nor one of its options
// fails the query. A new attribute needs a row here, and one for passwords only must also be added
// to the certificate check in updateItems.
constexpr std::array kAttributes = {
    AttributeRule{keys::kAttrAccessGroup, Kind::Text, Classes::Both, false},
    AttributeRule{keys::kAttrAccessible, Kind::Text, Classes::Both, false},
    AttributeRule{keys::kAttrCreationDate, Kind::Date, Classes::Both, true},
    AttributeRule{keys::kAttrModificationDate, Kind::Date, Classes::Both, true},
    AttributeRule{keys::kAttrDescription, Kind::Text, Classes::Both, false},
    AttributeRule{keys::kAttrComment, Kind::Text, Classes::Both, false},
    AttributeRule{keys::kAttrCreator, Kind::Integer, Classes::Both, false},
    AttributeRule{keys::kAttrType, Kind::Integer, Classes::Both, false},
    AttributeRule{keys::kAttrLabel, Kind::Text, Classes::Both, false},
    AttributeRule{keys::kAttrIsInvisible, Kind::Boolean, Classes::Both, false},
    AttributeRule{keys::kAttrIsNegative, Kind::Boolean, Classes::Both, false},
    AttributeRule{keys::kAttrIsPermanent, Kind::Boolean, Classes::Both, false},
    AttributeRule{keys::kAttrKeyType, Kind::AnyValue, Classes::Both, false},
    AttributeRule{keys::kAttrApplicationTag, Kind::Data, Classes::Both, false},
    AttributeRule{keys::kAttrAccount, Kind::Text, Classes::Password, false},
    AttributeRule{keys::kAttrService, Kind::Text, Classes::Password, false},
    AttributeRule{keys::kAttrGeneric, Kind::DataOrText, Classes::Password, false},
    AttributeRule{keys::kAttrSubject, Kind::Data, Classes::Certificate, true},
    AttributeRule{keys::kAttrIssuer, Kind::Data, Classes::Certificate, true},
    AttributeRule{keys::kAttrSerialNumber, Kind::Data, Classes::Certificate, true},
};

// The values allowed when an item is added or changed. A match query may carry other text, which
// then simply equals no stored value.
constexpr std::array<std::string_view, 6> kAccessibilities = {
    keys::kAccessibleWhenUnlocked,
    keys::kAccessibleAfterFirstUnlock,
    keys::kAccessibleAlways,
    keys::kAccessibleWhenUnlockedThisDeviceOnly,
    keys::kAccessibleAfterFirstUnlockThisDeviceOnly,
    keys::kAccessibleAlwaysThisDeviceOnly,
};

const AttributeRule *ruleFor(std::string_view key) {
    for (const auto &rule : kAttributes)
        if (rule.key == key)
            return &rule;
    return nullptr;
}

bool kindFits(Kind kind, const Value &v) {
    switch (kind) {
    case Kind::Text:
        return v.isText();
    case Kind::Data:
        return v.isData();
    case Kind::DataOrText:
        return v.isData() || v.isText();
    case Kind::Integer:
        return v.isInteger();
    case Kind::Boolean:
        return v.isBoolean();
    case Kind::Date:
        return v.isDate();
    case Kind::AnyValue:
        return !v.isNull();
    }
    return false;
}

bool classFits(Classes classes, const std::optional<std::string> &itemClass) {
    // Without a class there is nothing to compare, so the attribute passes. That happens for a
    // change, which may not name a class; updateItems then checks each item it touches.
    if (classes == Classes::Both || !itemClass)
        return true;
    return *itemClass ==
           (classes == Classes::Password ? keys::kClassGenericPassword : keys::kClassCertificate);
}

// limitOne decides the form of the answer and limit the number of items. kMatchLimitOne gives the
// bare answer, while the number 1 gives an array with one entry. Zero and unknown texts are
// refused.
bool readLimit(const Value &v, KeychainQuery *out) {
    if (const std::string *text = v.asText()) {
        if (*text == keys::kMatchLimitOne) {
            out->limit = 1;
            out->limitOne = true;
            return true;
        }
        if (*text == keys::kMatchLimitAll) {
            out->limit = std::numeric_limits<size_t>::max();
            out->limitOne = false;
            return true;
        }
        return false;
    }
    auto n = v.asUInt64();
    if (!n || *n == 0)
        return false;
    out->limit = static_cast<size_t>(std::min<uint64_t>(*n, std::numeric_limits<size_t>::max()));
    out->limitOne = false;
    return true;
}

// Integers are kept signed whenever they fit, so a value matches whichever kind it was given or read
// back in.
Value normalized(const Value &v) {
    // An unsigned 7 becomes a signed 7. A value of 2^63 has no signed form and stays unsigned.
    if (v.kind() == Value::Kind::Unsigned) {
        if (auto i = v.asInt64())
            return Value(static_cast<long long>(*i));
    }
    return v;
}

bool readBoolean(const Value &v, bool *into) {
    auto b = v.asBool();
    if (!b)
        return false;
    *into = *b;
    return true;
}

} // namespace

// Builds the query in a local and moves it out only at the end, so on failure the caller's object
// is unchanged. One unknown key, wrong type or option not allowed for this use refuses the whole
// query.
SecurityStatus parseQuery(const Value &value, QueryUse use, KeychainQuery *out) {
    const Value::Dictionary *dictionary = value.asDictionary();
    if (!dictionary)
        return kStatusBadParameter;
    KeychainQuery query;
    // The class is read ahead of the loop, because classFits needs it for the other keys and the
    // dictionary may list them first.
    if (const Value *c = value.find(keys::kClass)) {
        if (!c->isText() ||
            (*c->asText() != keys::kClassGenericPassword && *c->asText() != keys::kClassCertificate))
            return kStatusBadParameter;
        if (use == QueryUse::Change)
            return kStatusBadParameter;
        query.itemClass = *c->asText();
    }
    const bool optionsAllowed = use != QueryUse::Change;
    for (const auto &[key, v] : *dictionary) {
        if (key == keys::kClass)
            continue;
        bool ok = true;
        // An option that is not allowed for this use falls through the chain to ruleFor, which has
        // no row for it, and is refused. A limit on an add ends that way.
        if (key == keys::kReturnData && optionsAllowed)
            ok = readBoolean(v, &query.returnData);
        else if (key == keys::kReturnAttributes && optionsAllowed)
            ok = readBoolean(v, &query.returnAttributes);
        else if (key == keys::kReturnRef && optionsAllowed)
            ok = readBoolean(v, &query.returnRef);
        else if (key == keys::kReturnPersistentRef && optionsAllowed)
            ok = readBoolean(v, &query.returnPersistentRef);
        else if (key == keys::kMatchLimit && use == QueryUse::Match)
            ok = readLimit(v, &query);
        else if (key == keys::kValueData)
            ok = (v.isData() || v.isText()) && (query.valueData = v, true);
        else if (key == keys::kValueRef && use != QueryUse::Match)
            ok = v.isData() && (query.valueRef = v, true);
        else if (key == keys::kValuePersistentRef && use == QueryUse::Match)
            ok = v.isData() && (query.persistentRef = *v.asData(), true);
        else if (const AttributeRule *rule = ruleFor(key)) {
            // Attributes the keychain sets itself, such as the dates, may be searched for but not
            // given.
            ok = kindFits(rule->kind, v) && classFits(rule->classes, query.itemClass) &&
                 (use == QueryUse::Match || !rule->setByKeychain);
            // The row requires text, and ok is tested first, so asText() can be dereferenced.
            if (ok && key == keys::kAttrAccessible && use != QueryUse::Match)
                ok = std::find(kAccessibilities.begin(), kAccessibilities.end(), *v.asText()) !=
                     kAccessibilities.end();
            if (ok)
                query.attributes[key] = normalized(v);
        } else
            ok = false;
        if (!ok)
            return kStatusBadParameter;
    }
    // An add or a match must name its class; only a change goes without one.
    if (use != QueryUse::Change && !query.itemClass)
        return kStatusBadParameter;
    *out = std::move(query);
    return kStatusSuccess;
}

// All conditions must hold. An attribute the item lacks is a mismatch, and a query with only a
// class matches each item of that class. Groups and lock state are not judged here but in
// matching().
bool itemMatches(const Value::Dictionary &item, const KeychainQuery &query) {
    auto c = item.find(keys::kClass);
    if (query.itemClass && (c == item.end() || c->second != Value(*query.itemClass)))
        return false;
    for (const auto &[key, v] : query.attributes) {
        auto found = item.find(key);
        if (found == item.end() || found->second != v)
            return false;
    }
    if (query.persistentRef) {
        auto found = item.find(keys::kValuePersistentRef);
        if (found == item.end() || found->second != Value(*query.persistentRef))
            return false;
    }
    return true;
}

// An absent attribute reads as an empty text, which accessibilityMet takes as needing an unlocked
// device.
std::string textAttribute(const Value::Dictionary &item, const char *key) {
    auto found = item.find(key);
    return found == item.end() ? std::string() : found->second.textOr();
}

// Two items are the same when class and group agree, and then issuer and serial number for
// certificates, or service and account for passwords. Labels, comments and data do not count.
bool samePrimaryKey(const Value::Dictionary &a, const Value::Dictionary &b) {
    auto field = [](const Value::Dictionary &item, const char *key) {
        auto found = item.find(key);
        // A missing field compares as null, so two passwords of one group and service that both
        // lack an account are duplicates.
        return found == item.end() ? Value() : found->second;
    };
    if (field(a, keys::kClass) != field(b, keys::kClass) ||
        field(a, keys::kAttrAccessGroup) != field(b, keys::kAttrAccessGroup))
        return false;
    if (field(a, keys::kClass) == Value(keys::kClassCertificate))
        return field(a, keys::kAttrIssuer) == field(b, keys::kAttrIssuer) &&
               field(a, keys::kAttrSerialNumber) == field(b, keys::kAttrSerialNumber);
    return field(a, keys::kAttrService) == field(b, keys::kAttrService) &&
           field(a, keys::kAttrAccount) == field(b, keys::kAttrAccount);
}

// Must mix the same fields as samePrimaryKey, so that equal keys get equal hashes; change the two
// together. Different keys may share a hash, so a hit still has to be confirmed with
// samePrimaryKey. std::hash is only dependable within one run, so the value must not be stored on
// disk.
size_t primaryKeyHash(const Value::Dictionary &item) {
    size_t hash = 0;
    auto mix = [&](const char *key) {
        // A missing field, or one that is neither text nor data, counts as 0.
        size_t h = 0;
        if (auto found = item.find(key); found != item.end()) {
            if (const auto *text = found->second.asText())
                h = std::hash<std::string_view>()(*text);
            else if (const auto *data = found->second.asData())
                h = std::hash<std::string_view>()(
                    std::string_view(reinterpret_cast<const char *>(data->data()), data->size()));
        }
        // The multiplication binds before the exclusive or and makes the order count, so swapping
        // service and account gives another hash. From 0, field hashes 5 then 2 give 5000013,
        // while 2 then 5 give 2000003.
        hash = hash * 1000003u ^ h;
    };
    mix(keys::kClass);
    mix(keys::kAttrAccessGroup);
    if (textAttribute(item, keys::kClass) == keys::kClassCertificate) {
        mix(keys::kAttrIssuer);
        mix(keys::kAttrSerialNumber);
    } else {
        mix(keys::kAttrService);
        mix(keys::kAttrAccount);
    }
    return hash;
}

// Shapes the answer by how much was asked. Nothing asked gives null, a single value comes back
// bare, and attributes or several things at once come as a dictionary. Data alone gives the bytes;
// data with the persistent reference gives a dictionary of two keys.
Value itemAnswer(const Value::Dictionary &item, const KeychainQuery &query) {
    const bool certificate = textAttribute(item, keys::kClass) == keys::kClassCertificate;
    auto field = [&](const char *key) {
        auto found = item.find(key);
        return found == item.end() ? Value() : found->second;
    };
    const int asked = int(query.returnData) + int(query.returnAttributes) + int(query.returnRef) +
                      int(query.returnPersistentRef);
    if (asked == 0)
        return Value();
    if (asked == 1 && !query.returnAttributes) {
        if (query.returnData)
            return field(keys::kValueData);
        // Only certificates have a reference, and it is their DER data. Asked of a password alone,
        // it gives null.
        if (query.returnRef)
            return certificate ? field(keys::kValueData) : Value();
        return field(keys::kValuePersistentRef);
    }
    Value::Dictionary answer;
    if (query.returnAttributes) {
        // Data and persistent reference are kept out of the attributes; they appear only when
        // their own flags ask for them below.
        for (const auto &[key, v] : item)
            if (key != keys::kValueData && key != keys::kValuePersistentRef)
                answer[key] = v;
    }
    // Leaves absent values out of the dictionary, so a password stored without data yields no data
    // key instead of a null one.
    auto put = [&](const char *key, Value v) {
        if (!v.isNull())
            answer[key] = std::move(v);
    };
    if (query.returnData)
        put(keys::kValueData, field(keys::kValueData));
    if (query.returnRef && certificate)
        put(keys::kValueRef, field(keys::kValueData));
    if (query.returnPersistentRef)
        put(keys::kValuePersistentRef, field(keys::kValuePersistentRef));
    return Value(std::move(answer));
}

} // namespace platform::security::detail
