// Reading a request's fields strictly: a missing required field, or a field of another kind, is an
// error naming it.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <cerrno>
#include <string>

namespace gantreyd::detail {

// Reads the fields of a request by key and kind, giving either the value or an EINVAL error that
// names the key. A decoder wraps the message in Fields and calls one reader per field. A missing
// field yields the fallback where there is one, but a field of the wrong kind is an error even
// when it is optional.
inline platform::Error invalid(std::string why) {
    return platform::Error::make(platform::kPOSIXErrorDomain, EINVAL, std::move(why));
}

class Fields {
public:
    explicit Fields(const platform::Value &message) : message_(message) {}

    platform::Result<std::string> text(const char *key, bool required = true) const {
        const platform::Value *v = message_.find(key);
        // With required false, a missing text and an empty one both come back as an empty string.
        if (!v)
            return required ? platform::Result<std::string>(invalid(std::string("no ") + key))
                            : platform::Result<std::string>(std::string());
        if (!v->isText())
            return invalid(std::string(key) + " is not a text");
        return *v->asText();
    }
    // A non-empty text.
    platform::Result<std::string> name(const char *key) const {
        PLATFORM_TRY_ASSIGN(std::string t, text(key));
        if (t.empty())
            return invalid(std::string(key) + " is empty");
        return t;
    }
    platform::Result<int64_t> integer(const char *key, std::optional<int64_t> fallback = std::nullopt) const {
        const platform::Value *v = message_.find(key);
        if (!v) {
            if (fallback)
                return *fallback;
            return invalid(std::string("no ") + key);
        }
        // The kind is tested first, so the text "1" is refused and not converted. An integer that
        // asInt64 cannot give fails with the same message.
        auto n = v->isInteger() ? v->asInt64() : std::nullopt;
        if (!n)
            return invalid(std::string(key) + " is not a signed integer");
        return *n;
    }
    platform::Result<uint64_t> count(const char *key, std::optional<uint64_t> fallback = std::nullopt) const {
        const platform::Value *v = message_.find(key);
        if (!v) {
            if (fallback)
                return *fallback;
            return invalid(std::string("no ") + key);
        }
        // Apart from integer() because an unsigned value may lie above the signed range.
        auto n = v->isInteger() ? v->asUInt64() : std::nullopt;
        if (!n)
            return invalid(std::string(key) + " is not an unsigned integer");
        return *n;
    }
    platform::Result<bool> boolean(const char *key, bool fallback) const {
        const platform::Value *v = message_.find(key);
        if (!v)
            return fallback;
        if (!v->isBoolean())
            return invalid(std::string(key) + " is not a boolean");
        return *v->asBool();
    }
    platform::Result<platform::Value> dictionary(const char *key) const {
        const platform::Value *v = message_.find(key);
        // Missing counts as empty; a caller that needs the dictionary present must test with
        // find().
        if (!v)
            return platform::Value::dictionary();
        if (!v->isDictionary())
            return invalid(std::string(key) + " is not a dictionary");
        return *v;
    }
    // Null when the field is missing. It serves fields that the caller checks itself, such as the
    // timeout.
    const platform::Value *find(const char *key) const { return message_.find(key); }

private:
    // A reference and not a copy: the message must outlive this object.
    const platform::Value &message_;
};

} // namespace gantreyd::detail
