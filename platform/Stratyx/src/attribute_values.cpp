// Conversions between caller values, kept values and columns.
#include "attribute_values.h"

#include "invalid_argument.h"

#include <foundation/keyed_archive.h>

#include <limits>

namespace Stratyx::detail {

namespace {

// Converts attribute values between what callers pass, what objects keep and what SQLite columns
// hold, and orders kept values. A value coming in passes through normaliseInPlace or normalise,
// which throw through wrongType when the kind or range does not fit. toColumn then relies on that
// check and unwraps the value without testing it again, while fromColumn turns a column back into
// the kept form and reports a mismatch as an error result instead of throwing. Archived attributes
// bypass normalising and travel as an archive with one entry.
[[noreturn]] void wrongType(const EntityDescription &entity, const AttributeDescription &attribute,
                            const platform::Value &value) {
    invalidArgument("value of kind " + std::string(platform::kindName(value.kind())) + " for " +
                    entity.name() + "." + attribute.name);
}

// Only the two integer kinds are let in, so a boolean or a real is refused, not converted. An
// unsigned value with no signed 64-bit form is refused as well. For Integer16 the bounds are
// -32768 and 32767, so 40000 gives nullopt and normalise throws.
std::optional<platform::Value> integerIn(const platform::Value &value, int64_t low, int64_t high) {
    if (value.kind() != platform::Value::Kind::Integer && value.kind() != platform::Value::Kind::Unsigned)
        return std::nullopt;
    auto i = value.asInt64();
    if (!i || *i < low || *i > high)
        return std::nullopt;
    return platform::Value(*i);
}

// toColumn writes under this key and fromColumn looks it up. Changing it would make archived
// columns already in a store read as mismatches.
const char *kArchiveKey = "value";

} // namespace

// Spares a value that is already in kept form the moves through normalise. An empty optional is
// nil already, and an archived attribute keeps whatever it is given, so both return at once.
void normaliseInPlace(const EntityDescription &entity, const AttributeDescription &attribute,
                      std::optional<platform::Value> &value) {
    if (!value || attribute.type == AttributeType::Archived)
        return;
    // Tells whether the value can stay as it is. Integer16 and Integer32 take the default branch
    // because their range still has to be checked, and an unsigned value for Integer64 fails the
    // kind test so that normalise makes it signed. A null value matches no case either and becomes
    // nil in normalise.
    const bool kept = [&] {
        switch (attribute.type) {
        case AttributeType::Boolean:
            return value->isBoolean();
        case AttributeType::String:
            return value->isText();
        case AttributeType::Date:
            return value->isDate();
        case AttributeType::Binary:
            return value->isData();
        case AttributeType::Integer64:
            return value->kind() == platform::Value::Kind::Integer;
        case AttributeType::Double:
            return value->kind() == platform::Value::Kind::Real;
        default:
            return false;
        }
    }();
    if (!kept)
        value = normalise(entity, attribute, std::move(value));
}

std::optional<platform::Value> normalise(const EntityDescription &entity,
                                         const AttributeDescription &attribute,
                                         std::optional<platform::Value> value) {
    if (!value)
        return std::nullopt;
    // This must come before the null test: an archived attribute keeps Value::null() as a value,
    // while for the other types null means nil.
    if (attribute.type == AttributeType::Archived)
        return value;
    if (value->isNull())
        return std::nullopt;
    std::optional<platform::Value> kept;
    switch (attribute.type) {
    case AttributeType::Boolean:
        if (value->isBoolean())
            kept = std::move(*value);
        break;
    case AttributeType::Integer16:
        kept = integerIn(*value, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
        break;
    case AttributeType::Integer32:
        kept = integerIn(*value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        break;
    case AttributeType::Integer64:
        kept = integerIn(*value, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
        break;
    case AttributeType::Double:
        // Other number kinds are converted to real here, so an integer 3 is kept as 3.0. If
        // asDouble gives nothing, `kept` stays empty and the call ends in wrongType.
        if (value->isNumber())
            if (auto d = value->asDouble())
                kept = platform::Value(*d);
        break;
    case AttributeType::String:
        if (value->isText())
            kept = std::move(*value);
        break;
    case AttributeType::Date:
        if (value->isDate())
            kept = std::move(*value);
        break;
    case AttributeType::Binary:
        if (value->isData())
            kept = std::move(*value);
        break;
    case AttributeType::Archived:
        break;
    }
    if (!kept)
        wrongType(entity, attribute, *value); // a failed match leaves `value` untouched
    return kept;
}

// Expects a value already normalised for this attribute: the accessors below are dereferenced
// unchecked, so a value of another kind would dereference an empty result. Nil becomes the
// monostate column for every type. Archiving is the one step here that can return an error.
platform::Result<SqlValue> toColumn(const AttributeDescription &attribute,
                                    const std::optional<platform::Value> &value) {
    if (!value)
        return SqlValue{};
    switch (attribute.type) {
    case AttributeType::Boolean:
        return SqlValue(static_cast<int64_t>(*value->asBool() ? 1 : 0));
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        return SqlValue(*value->asInt64());
    case AttributeType::Double:
        return SqlValue(*value->asDouble());
    case AttributeType::Date:
        return SqlValue(value->asDate()->secondsSinceReferenceDate);
    case AttributeType::String:
        return SqlValue(*value->asText());
    case AttributeType::Binary:
        return SqlValue(*value->asData());
    case AttributeType::Archived: {
        PLATFORM_TRY_ASSIGN(platform::Data bytes, platform::archive::archiveEntry(kArchiveKey, *value));
        return SqlValue(std::move(bytes));
    }
    }
    return SqlValue{};
}

// Each case returns when the column holds a storage type it accepts and otherwise breaks out to
// the mismatch error at the end. An empty column is nil for every type, archived ones included,
// since an archived null is stored as bytes.
platform::Result<std::optional<platform::Value>> fromColumn(const AttributeDescription &attribute,
                                                            const SqlValue &column) {
    using Kept = std::optional<platform::Value>;
    if (std::holds_alternative<std::monostate>(column))
        return Kept{};
    const auto *i = std::get_if<int64_t>(&column);
    const auto *d = std::get_if<double>(&column);
    switch (attribute.type) {
    case AttributeType::Boolean:
        if (i)
            return Kept(platform::Value(*i != 0));
        break;
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        if (i)
            return Kept(platform::Value(*i));
        break;
    case AttributeType::Double:
        if (d)
            return Kept(platform::Value(*d));
        // An integer column is accepted for a real attribute and widened, so a stored 3 reads as
        // 3.0. Dates do the same below.
        if (i)
            return Kept(platform::Value(static_cast<double>(*i)));
        break;
    case AttributeType::Date:
        if (d)
            return Kept(platform::Value(platform::Date{*d}));
        if (i)
            return Kept(platform::Value(platform::Date{static_cast<double>(*i)}));
        break;
    case AttributeType::String:
        if (const auto *text = std::get_if<std::string>(&column))
            return Kept(platform::Value(*text));
        break;
    case AttributeType::Binary:
        if (const auto *bytes = std::get_if<platform::Data>(&column))
            return Kept(platform::Value(*bytes));
        break;
    case AttributeType::Archived:
        if (const auto *bytes = std::get_if<platform::Data>(&column)) {
            platform::archive::DecodeOptions options{"dictionary", {"array", "dictionary", "null"}};
            PLATFORM_TRY_ASSIGN(platform::Value root, platform::archive::unarchive(*bytes, options));
            // The value sits one level down, under the key toColumn used. An archive that decodes
            // but lacks the key falls through to the mismatch error.
            if (const platform::Value *inner = root.find(kArchiveKey))
                return Kept(*inner);
        }
        break;
    }
    return sqliteError(20 /* SQLITE_MISMATCH */,
                       "column of " + attribute.name + " holds a value of another type");
}

// Returns -1, 0 or 1. The pairs of like kinds are tried in turn, and the first that fits both
// operands decides.
int compareKept(const std::optional<platform::Value> &a, const std::optional<platform::Value> &b) {
    // With one side nil the difference gives the order: nil against a value is 0 - 1 = -1, a value
    // against nil is 1, and two nils give 0.
    if (!a || !b)
        return (a ? 1 : 0) - (b ? 1 : 0);
    auto order = [](const auto &x, const auto &y) { return x < y ? -1 : (y < x ? 1 : 0); };
    if (a->isBoolean() && b->isBoolean())
        return order(*a->asBool(), *b->asBool());
    if (a->kind() == platform::Value::Kind::Integer && b->kind() == platform::Value::Kind::Integer)
        return order(*a->asInt64(), *b->asInt64());
    if (a->kind() == platform::Value::Kind::Real && b->kind() == platform::Value::Kind::Real)
        return order(*a->asDouble(), *b->asDouble());
    if (a->isText() && b->isText())
        return a->asText()->compare(*b->asText()) < 0 ? -1 : (*a->asText() == *b->asText() ? 0 : 1);
    if (a->isDate() && b->isDate())
        return order(a->asDate()->secondsSinceReferenceDate, b->asDate()->secondsSinceReferenceDate);
    if (a->isData() && b->isData())
        return order(*a->asData(), *b->asData());
    // Reached by mixed kinds and by kinds with no order of their own above, such as arrays.
    // Between two different kinds the position in the Kind enumeration decides.
    return *a == *b ? 0 : order(static_cast<int>(a->kind()), static_cast<int>(b->kind()));
}

} // namespace Stratyx::detail
