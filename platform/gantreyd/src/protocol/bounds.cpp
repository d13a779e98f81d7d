// The bounds every request is held to (see gantreyd/requests.h).
#include <gantreyd/protocol.h>
#include <gantreyd/requests.h>

#include <cerrno>
#include <string>

using platform::Error;
using platform::Status;
using platform::Value;

namespace gantreyd {

namespace {

Error refused(std::string why) { return Error::make(platform::kPOSIXErrorDomain, EINVAL, std::move(why)); }

// Walks at most kMaximumDepth levels: a deeper value is refused before its inside is looked at.
Status check(const Value &value, size_t depth) {
    if (const std::string *text = value.asText(); text && text->size() > kMaximumTextBytes)
        return refused("a text is longer than " + std::to_string(kMaximumTextBytes) + " bytes");
    if (!value.isArray() && !value.isDictionary())
        return {};
    if (depth >= kMaximumDepth)
        return refused("nested deeper than " + std::to_string(kMaximumDepth) + " levels");
    if (const Value::Array *items = value.asArray())
        for (const Value &item : *items)
            PLATFORM_TRY(check(item, depth + 1));
    if (const Value::Dictionary *entries = value.asDictionary())
        for (const auto &[name, item] : *entries) {
            if (name.size() > kMaximumTextBytes)
                return refused("a key is longer than " + std::to_string(kMaximumTextBytes) + " bytes");
            PLATFORM_TRY(check(item, depth + 1));
        }
    return {};
}

} // namespace

Status checkBounds(const Value &message) { return check(message, 0); }

} // namespace gantreyd
