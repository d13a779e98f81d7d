// Attribute values in their three forms: as callers hand them in, as objects keep them, and as
// SQLite columns hold them.
//
// Invariants: a kept value is normalised for its type (Boolean as bool, every integer type as a signed
// 64-bit integer within its range, Double as real, Date as date); nil is an empty optional. Only
// archived attributes keep Value::null() as a value of its own, stored as an archive, so null and nil
// stay apart in the file too.
#pragma once

#include "sqlite_store.h"

#include <Stratyx/model.h>

#include <optional>

namespace Stratyx::detail {

// The kept form of a value for the attribute; throws the invalid-argument exception for a wrong type.
std::optional<platform::Value> normalise(const EntityDescription &entity,
                                         const AttributeDescription &attribute,
                                         std::optional<platform::Value> value);
// The same, in place: a value already in its kept form is left where it is.
void normaliseInPlace(const EntityDescription &entity, const AttributeDescription &attribute,
                      std::optional<platform::Value> &value);

platform::Result<SqlValue> toColumn(const AttributeDescription &attribute,
                                    const std::optional<platform::Value> &value);
platform::Result<std::optional<platform::Value>> fromColumn(const AttributeDescription &attribute,
                                                            const SqlValue &column);

// Total order on kept values of one type (nil first); equal kept values compare equal.
int compareKept(const std::optional<platform::Value> &a, const std::optional<platform::Value> &b);

} // namespace Stratyx::detail
