// Setters of optional attribute values on a record: none clears the attribute.
#pragma once

#include <Stratyx/managed_object.h>

#include <foundation/value.h>

#include <optional>
#include <string>
#include <string_view>

namespace plr_detail {

template <typename T>
void setOptional(Stratyx::ManagedObject &record, std::string_view key, const std::optional<T> &value) {
    record.setValue(key, value ? std::optional<platform::Value>(platform::Value(*value)) : std::nullopt);
}

inline void setFlag(Stratyx::ManagedObject &record, std::string_view key, bool value) {
    record.setValue(key, platform::Value(value));
}

} // namespace plr_detail
