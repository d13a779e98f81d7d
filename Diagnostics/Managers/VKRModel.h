// The base of the wire models: made from a reply's dictionary, written as a request's dictionary.
// The base reads nothing and writes an empty object.
#pragma once

#include <foundation/value.h>

#include <optional>
#include <string>
#include <string_view>

namespace Diagnostics {

class VKRModel {
public:
    VKRModel() = default;
    explicit VKRModel(const platform::Value &) {}
    virtual ~VKRModel() = default;
    VKRModel(const VKRModel &) = default;
    VKRModel &operator=(const VKRModel &) = default;

    virtual platform::Value dictionary() const { return platform::Value::dictionary(); }
};

// The text at `key` when it is non-empty text, else none.
std::optional<std::string> VKRNonEmptyText(const platform::Value &dictionary, std::string_view key);
// A text or JSON null when none (the written forms of the request models).
platform::Value VKRValueOrNull(const std::optional<std::string> &text);
platform::Value VKRValueOrNull(const std::optional<platform::Value> &value);

} // namespace Diagnostics
