// ZTMKeychainItemInfo: one entry of the attribute dictionary per property.
#include "ZTMKeychainItemInfo.h"

#include <foundation/text.h>
#include <security/keychain.h>

namespace keychain = platform::security::keychain;
using platform::Data;
using platform::Value;

// Refuses null and anything but a dictionary, so the lookups and setters below can rely on having
// one. The entries themselves are not checked here: an entry of the wrong type shows up only when
// its getter reads it.
std::optional<ZTMKeychainItemInfo>
ZTMKeychainItemInfo::keychainItemInfoWithAttributes(const Value *attributes) {
    if (attributes == nullptr || !attributes->isDictionary())
        return std::nullopt;
    ZTMKeychainItemInfo info;
    info.attributes_ = *attributes;
    return info;
}

const char *ZTMKeychainItemInfo::kClass() { return keychain::kClass; }

// A missing key and an entry of another type both read as nullopt; nothing is converted, so a
// number 5 does not come back as "5".
std::optional<std::string> ZTMKeychainItemInfo::text(const char *key) const {
    const Value *v = attributes_.find(key);
    if (v == nullptr || !v->isText())
        return std::nullopt;
    return *v->asText();
}

// nullopt leaves the stored entry as it is and does not erase it, so a setter built on this can't
// be used to clear an attribute. An empty string is a value and is written.
void ZTMKeychainItemInfo::setText(const char *key, std::optional<std::string_view> v) {
    if (v)
        attributes_.set(key, Value(*v));
}

// Text is not turned into bytes here; genericString deals with an entry that may be either.
std::optional<Data> ZTMKeychainItemInfo::data(const char *key) const {
    const Value *v = attributes_.find(key);
    if (v == nullptr || !v->isData())
        return std::nullopt;
    return *v->asData();
}

// Follows setText: nullopt changes nothing, while empty data is stored.
void ZTMKeychainItemInfo::setData(const char *key, std::optional<Data> v) {
    if (v)
        attributes_.set(key, Value(std::move(*v)));
}

// Reads false for a missing entry and for one that has no boolean value, so "never set" and "set
// to false" look the same to the caller.
bool ZTMKeychainItemInfo::flag(const char *key) const {
    const Value *v = attributes_.find(key);
    return v != nullptr && v->asBool().value_or(false);
}

// Stores false as an entry of its own instead of removing the key, so the attribute stays in the
// dictionary.
void ZTMKeychainItemInfo::setFlag(const char *key, bool v) { attributes_.set(key, Value(v)); }

std::optional<std::string> ZTMKeychainItemInfo::accessGroup() const {
    return text(keychain::kAttrAccessGroup);
}
// Unlike the other optional setters here, nullopt removes the entry, so an access group can be
// taken back out of the dictionary.
void ZTMKeychainItemInfo::setAccessGroup(std::optional<std::string_view> group) {
    if (group)
        attributes_.set(keychain::kAttrAccessGroup, Value(*group));
    else
        attributes_.erase(keychain::kAttrAccessGroup);
}

std::optional<platform::Date> ZTMKeychainItemInfo::creationDate() const {
    const Value *v = attributes_.find(keychain::kAttrCreationDate);
    return v ? v->asDate() : std::nullopt;
}
std::optional<platform::Date> ZTMKeychainItemInfo::modificationDate() const {
    const Value *v = attributes_.find(keychain::kAttrModificationDate);
    return v ? v->asDate() : std::nullopt;
}

std::optional<std::string> ZTMKeychainItemInfo::itemDescription() const {
    return text(keychain::kAttrDescription);
}
void ZTMKeychainItemInfo::setItemDescription(std::optional<std::string_view> v) {
    setText(keychain::kAttrDescription, v);
}
std::optional<std::string> ZTMKeychainItemInfo::comment() const { return text(keychain::kAttrComment); }
void ZTMKeychainItemInfo::setComment(std::optional<std::string_view> v) {
    setText(keychain::kAttrComment, v);
}
std::optional<std::string> ZTMKeychainItemInfo::label() const { return text(keychain::kAttrLabel); }
void ZTMKeychainItemInfo::setLabel(std::optional<std::string_view> v) { setText(keychain::kAttrLabel, v); }

// 0 stands for a missing or non-numeric entry as well as for a stored 0. The cast keeps the low 32
// bits, so a stored 0x100000001 would read as 1.
uint32_t ZTMKeychainItemInfo::creator() const {
    const Value *v = attributes_.find(keychain::kAttrCreator);
    return v ? static_cast<uint32_t>(v->asUInt64().value_or(0)) : 0;
}
void ZTMKeychainItemInfo::setCreator(uint32_t v) { attributes_.set(keychain::kAttrCreator, Value(v)); }
// Same rules as creator: 0 when there is no number, and only the low 32 bits are kept.
uint32_t ZTMKeychainItemInfo::type() const {
    const Value *v = attributes_.find(keychain::kAttrType);
    return v ? static_cast<uint32_t>(v->asUInt64().value_or(0)) : 0;
}
void ZTMKeychainItemInfo::setType(uint32_t v) { attributes_.set(keychain::kAttrType, Value(v)); }

bool ZTMKeychainItemInfo::isInvisible() const { return flag(keychain::kAttrIsInvisible); }
void ZTMKeychainItemInfo::setIsInvisible(bool v) { setFlag(keychain::kAttrIsInvisible, v); }
bool ZTMKeychainItemInfo::isNegative() const { return flag(keychain::kAttrIsNegative); }
void ZTMKeychainItemInfo::setIsNegative(bool v) { setFlag(keychain::kAttrIsNegative, v); }
bool ZTMKeychainItemInfo::isPermanent() const { return flag(keychain::kAttrIsPermanent); }
void ZTMKeychainItemInfo::setIsPermanent(bool v) { setFlag(keychain::kAttrIsPermanent, v); }

std::optional<Data> ZTMKeychainItemInfo::applicationTag() const {
    return data(keychain::kAttrApplicationTag);
}
void ZTMKeychainItemInfo::setApplicationTag(std::optional<Data> v) {
    setData(keychain::kAttrApplicationTag, std::move(v));
}
// Reads the same entry as applicationTag, decoded as UTF-8; there is no separate string entry, so
// setting either form replaces the other.
std::optional<std::string> ZTMKeychainItemInfo::applicationTagString() const {
    auto tag = applicationTag();
    return tag ? platform::textFromUTF8(*tag) : std::nullopt;
}
// The string is stored as its UTF-8 bytes, so applicationTag sees it too; nullopt keeps the
// earlier tag.
void ZTMKeychainItemInfo::setApplicationTagString(std::optional<std::string_view> v) {
    if (v)
        setApplicationTag(platform::utf8Data(*v));
}

std::optional<std::string> ZTMKeychainItemInfo::account() const { return text(keychain::kAttrAccount); }
void ZTMKeychainItemInfo::setAccount(std::optional<std::string_view> v) {
    setText(keychain::kAttrAccount, v);
}
std::optional<std::string> ZTMKeychainItemInfo::service() const { return text(keychain::kAttrService); }
void ZTMKeychainItemInfo::setService(std::optional<std::string_view> v) {
    setText(keychain::kAttrService, v);
}

std::optional<Data> ZTMKeychainItemInfo::generic() const { return data(keychain::kAttrGeneric); }
void ZTMKeychainItemInfo::setGeneric(std::optional<Data> v) { setData(keychain::kAttrGeneric, std::move(v)); }
// The entry may hold text or data. Text is tried first because generic() gives nullopt for it:
// with the text "abc" stored, generic() finds nothing while this returns "abc".
std::optional<std::string> ZTMKeychainItemInfo::genericString() const {
    if (auto stored = text(keychain::kAttrGeneric))
        return stored;
    auto bytes = generic();
    return bytes ? platform::textFromUTF8(*bytes) : std::nullopt;
}
// Writes data, never text, so the value can be read back through both generic and genericString.
void ZTMKeychainItemInfo::setGenericString(std::optional<std::string_view> v) {
    if (v)
        setGeneric(platform::utf8Data(*v));
}

// Handed out as it is stored, without the type check that text and data make, so the caller has to
// find out what kind of value it holds.
std::optional<Value> ZTMKeychainItemInfo::valueRef() const {
    const Value *v = attributes_.find(keychain::kValueRef);
    return v ? std::optional<Value>(*v) : std::nullopt;
}
void ZTMKeychainItemInfo::setValueRef(std::optional<Value> v) {
    if (v)
        attributes_.set(keychain::kValueRef, std::move(*v));
}
std::optional<Data> ZTMKeychainItemInfo::valueData() const { return data(keychain::kValueData); }
void ZTMKeychainItemInfo::setValueData(std::optional<Data> v) { setData(keychain::kValueData, std::move(v)); }
std::optional<Data> ZTMKeychainItemInfo::valuePersistentRef() const {
    return data(keychain::kValuePersistentRef);
}
void ZTMKeychainItemInfo::setValuePersistentRef(std::optional<Data> v) {
    setData(keychain::kValuePersistentRef, std::move(v));
}

// The four return flags are separate entries: setting one does not clear another, and a keychain
// query may ask for several forms of result at once.
bool ZTMKeychainItemInfo::returnData() const { return flag(keychain::kReturnData); }
void ZTMKeychainItemInfo::setReturnData(bool v) { setFlag(keychain::kReturnData, v); }
bool ZTMKeychainItemInfo::returnAttributes() const { return flag(keychain::kReturnAttributes); }
void ZTMKeychainItemInfo::setReturnAttributes(bool v) { setFlag(keychain::kReturnAttributes, v); }
bool ZTMKeychainItemInfo::returnRef() const { return flag(keychain::kReturnRef); }
void ZTMKeychainItemInfo::setReturnRef(bool v) { setFlag(keychain::kReturnRef, v); }
bool ZTMKeychainItemInfo::returnPersistentRef() const { return flag(keychain::kReturnPersistentRef); }
void ZTMKeychainItemInfo::setReturnPersistentRef(bool v) { setFlag(keychain::kReturnPersistentRef, v); }

// A missing entry counts as 1, which is also what the keychain does without a limit. A text entry
// is either the "all" constant, giving kReturnLimitAll, or any other text, giving 1. Other entries
// give their number, or 1 when they have none.
uint64_t ZTMKeychainItemInfo::returnLimit() const {
    const Value *v = attributes_.find(keychain::kMatchLimit);
    if (v == nullptr)
        return 1;
    if (const std::string *text = v->asText())
        return *text == keychain::kMatchLimitAll ? kReturnLimitAll : 1;
    return v->asUInt64().value_or(1);
}

// Counterpart of returnLimit: "all" and 1 are stored as the keychain's own constants, any other
// limit as a number. A limit of 5 is stored as 5 and read back as 5. kReturnLimitAll has to be
// caught before the last branch, which would store it as a plain count.
void ZTMKeychainItemInfo::setReturnLimit(uint64_t limit) {
    if (limit == kReturnLimitAll)
        attributes_.set(keychain::kMatchLimit, Value(keychain::kMatchLimitAll));
    else if (limit == 1)
        attributes_.set(keychain::kMatchLimit, Value(keychain::kMatchLimitOne));
    else
        attributes_.set(keychain::kMatchLimit, Value::unsignedInteger(limit));
}
