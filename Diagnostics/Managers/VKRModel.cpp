/*
 * Reads optional text out of dictionaries and writes optional values back, so that a missing value
 * becomes JSON null.
 */
#include "VKRModel.h"

namespace Diagnostics {

std::optional<std::string> VKRNonEmptyText(const platform::Value &dictionary, std::string_view key) {
    const auto *value = dictionary.find(key);
    // A missing value, one of another type and an empty text all give the same none, so callers
    // test one case.
    if (!value || !value->asText() || value->asText()->empty())
        return std::nullopt;
    return *value->asText();
}

platform::Value VKRValueOrNull(const std::optional<std::string> &text) {
    return text ? platform::Value(*text) : platform::Value::null();
}

platform::Value VKRValueOrNull(const std::optional<platform::Value> &value) {
    return value ? *value : platform::Value::null();
}

} // namespace Diagnostics
