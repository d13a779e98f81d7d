// ZTMKeychainItemInfo: a typed view of one keychain attribute and query dictionary. Each property
// reads or writes one entry under the keychain's own attribute key.
//
// Invariants: setting null is ignored for most properties; the access group's null removes it;
// flags, return options, creator, type and the match limit are always stored; flags and return
// options read false when absent, and the match limit reads 1 when absent.
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class ZTMKeychainItemInfo {
public:
    static constexpr uint64_t kReturnLimitAll = ~uint64_t{0};

    ZTMKeychainItemInfo() : attributes_(platform::Value::Dictionary{}) {}
    static ZTMKeychainItemInfo keychainItemInfo() { return {}; }
    // Null for a null dictionary (or a value that is no dictionary).
    static std::optional<ZTMKeychainItemInfo>
    keychainItemInfoWithAttributes(const platform::Value *attributes);

    const platform::Value &attributes() const { return attributes_; }
    platform::Value &attributeDictionary() { return attributes_; }

    std::optional<std::string> classCode() const { return text(kClass()); }
    void setClassCode(std::optional<std::string_view> v) { setText(kClass(), v); }
    std::optional<std::string> accessGroup() const;
    void setAccessGroup(std::optional<std::string_view> group);
    std::optional<platform::Date> creationDate() const;
    std::optional<platform::Date> modificationDate() const;
    std::optional<std::string> itemDescription() const;
    void setItemDescription(std::optional<std::string_view> v);
    std::optional<std::string> comment() const;
    void setComment(std::optional<std::string_view> v);
    std::optional<std::string> label() const;
    void setLabel(std::optional<std::string_view> v);
    uint32_t creator() const;
    void setCreator(uint32_t v);
    uint32_t type() const;
    void setType(uint32_t v);
    bool isInvisible() const;
    void setIsInvisible(bool v);
    bool isNegative() const;
    void setIsNegative(bool v);
    bool isPermanent() const;
    void setIsPermanent(bool v);
    std::optional<platform::Data> applicationTag() const;
    void setApplicationTag(std::optional<platform::Data> v);
    std::optional<std::string> applicationTagString() const;
    void setApplicationTagString(std::optional<std::string_view> v);
    std::optional<std::string> account() const;
    void setAccount(std::optional<std::string_view> v);
    std::optional<std::string> service() const;
    void setService(std::optional<std::string_view> v);
    std::optional<platform::Data> generic() const;
    void setGeneric(std::optional<platform::Data> v);
    std::optional<std::string> genericString() const;
    void setGenericString(std::optional<std::string_view> v);
    std::optional<platform::Value> valueRef() const;
    void setValueRef(std::optional<platform::Value> v);
    std::optional<platform::Data> valueData() const;
    void setValueData(std::optional<platform::Data> v);
    std::optional<platform::Data> valuePersistentRef() const;
    void setValuePersistentRef(std::optional<platform::Data> v);
    bool returnData() const;
    void setReturnData(bool v);
    bool returnAttributes() const;
    void setReturnAttributes(bool v);
    bool returnRef() const;
    void setReturnRef(bool v);
    bool returnPersistentRef() const;
    void setReturnPersistentRef(bool v);
    uint64_t returnLimit() const;
    void setReturnLimit(uint64_t limit);

private:
    static const char *kClass();
    std::optional<std::string> text(const char *key) const;
    void setText(const char *key, std::optional<std::string_view> v);
    std::optional<platform::Data> data(const char *key) const;
    void setData(const char *key, std::optional<platform::Data> v);
    bool flag(const char *key) const;
    void setFlag(const char *key, bool v);

    platform::Value attributes_;
};
