// ArchiveMemo (see archive_memo.h).
#include "archive_memo.h"

#include "attribute_values.h"

#include <cstring>

namespace Stratyx::detail {

namespace {

// Compares attribute values bit for bit and reuses the archived bytes of an attribute's last value
// when the next one is identical. bytesFor finds the attribute's entry, asks identicalValues, and
// goes through toColumn only on a miss. identicalValues descends into arrays and dictionaries and
// hands doubles and dates to sameBits, which compares memory instead of using ==, so a NaN matches
// a NaN of the same bits while 0.0 and -0.0 differ.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

bool identicalValues(const platform::Value &a, const platform::Value &b) {
    const auto &x = a.storage(), &y = b.storage();
    if (x.index() != y.index())
        return false;
    if (const auto *d = std::get_if<double>(&x))
        return sameBits(*d, std::get<double>(y));
    if (const auto *date = std::get_if<platform::Date>(&x))
        return sameBits(date->secondsSinceReferenceDate,
                        std::get<platform::Date>(y).secondsSinceReferenceDate);
    if (const auto *array = std::get_if<platform::Value::Array>(&x)) {
        const auto &other = std::get<platform::Value::Array>(y);
        if (array->size() != other.size())
            return false;
        for (size_t i = 0; i < array->size(); ++i)
            if (!identicalValues((*array)[i], other[i]))
                return false;
        return true;
    }
    if (const auto *dictionary = std::get_if<platform::Value::Dictionary>(&x)) {
        const auto &other = std::get<platform::Value::Dictionary>(y);
        if (dictionary->size() != other.size())
            return false;
        // Both dictionaries are walked in step, pair against pair. Only one end test is needed
        // because the sizes were found equal above.
        for (auto i = dictionary->begin(), j = other.begin(); i != dictionary->end(); ++i, ++j)
            if (i->first != j->first || !identicalValues(i->second, j->second))
                return false;
        return true;
    }
    return x == y;
}

platform::Result<const platform::Data *> ArchiveMemo::bytesFor(const AttributeDescription &attribute,
                                                               const platform::Value &value) {
    Entry &entry = last_[&attribute];
    if (entry.value && identicalValues(*entry.value, value))
        return &entry.bytes;
    PLATFORM_TRY_ASSIGN(SqlValue column, toColumn(attribute, value));
    // The entry changes only once archiving has succeeded, so a failure leaves the earlier pointer
    // and bytes still matching each other. The std::get relies on the attribute being archived,
    // for which toColumn yields Data.
    entry.bytes = std::move(std::get<platform::Data>(column));
    entry.value = &value;
    return &entry.bytes;
}

} // namespace Stratyx::detail
