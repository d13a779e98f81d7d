// Reading and setting an entry's properties, through the hooks and the testing seams.
#include "testing_hooks.h"
#include "tree.h"

#include <limits>

namespace registry {

using platform::Value;

namespace {

// Reads and sets the properties of the entry behind a handle. A single read passes the failure
// seam, then the read hooks, then the live or stored properties; reading the whole set does not
// ask the hooks. A change is merged into a copy, put to the write hooks, swapped in and then
// announced. The entry's propertiesMutex is held shared to read the stored set and exclusively to
// replace it.
Value::Dictionary storedProperties(const detail::Entry &entry) {
    if (entry.liveProperties) {
        auto live = entry.liveProperties();
        return live ? *live : Value::Dictionary{};
    }
    std::shared_lock lock(*entry.propertiesMutex);
    return entry.properties;
}

} // namespace

std::optional<Value> entryProperty(Handle handle, std::string_view key) {
    auto entry = detail::entryFor(handle);
    if (!entry || detail::propertyReadFails(*entry, key))
        return std::nullopt;
    bool missing = false;
    // A hook's value is returned even if the entry has no such property, and a hook that sets
    // missing hides one that exists.
    if (auto hooked = detail::runReadHooks(entry->info(handle), key, missing))
        return hooked;
    if (missing)
        return std::nullopt;
    // For a live entry this answer is final; a key that is absent there is not looked up among the
    // stored properties.
    if (entry->liveProperties) {
        auto live = entry->liveProperties();
        if (!live)
            return std::nullopt;
        auto it = live->find(key);
        return it == live->end() ? std::nullopt : std::optional<Value>(it->second);
    }
    std::shared_lock lock(*entry->propertiesMutex);
    auto it = entry->properties.find(key);
    if (it == entry->properties.end())
        return std::nullopt;
    return it->second;
}

KernReturn entryProperties(Handle handle, Value::Dictionary &out) {
    auto entry = detail::entryFor(handle);
    if (!entry)
        return kNotFound;
    if (detail::propertiesReadFails(*entry))
        return kError;
    out = storedProperties(*entry);
    return kSuccess;
}

KernReturn setEntryProperties(Handle handle, const Value::Dictionary &properties) {
    auto entry = detail::entryFor(handle);
    if (!entry)
        return kNotFound;
    if (entry->liveProperties)
        return kUnsupported;
    // The set merges first, so a hook sees (and may answer into) the result.
    Value::Dictionary stored = storedProperties(*entry);
    // Keys that are not named keep their values: {a: 1, b: 2} set with {b: 3, c: 4} becomes {a: 1,
    // b: 3, c: 4}.
    for (const auto &[key, value] : properties)
        stored[key] = value;
    // The hooks run without the entry's lock, so they may read its properties. A failure leaves
    // the entry unchanged and sends no notification.
    if (auto answer = detail::runWriteHooks(entry->info(handle), properties, stored);
        answer && *answer != kSuccess)
        return *answer;
    {
        std::unique_lock lock(*entry->propertiesMutex);
        entry->properties = std::move(stored);
        // Raised under the same lock as the swap, so the version and the contents change together.
        ++*entry->propertiesVersion;
    }
    detail::notifyInterest(entry.get(), kMessagePropertiesChanged);
    return kSuccess;
}

KernReturn setEntryProperty(Handle handle, std::string_view key, Value value) {
    Value::Dictionary one;
    one.emplace(std::string(key), std::move(value));
    return setEntryProperties(handle, one);
}

// Gives 4 or 8 bytes by value, not by declared width. An unsigned 4294967295 takes 4 and
// 4294967296 takes 8; otherwise the limits are those of a signed 32-bit number, so 2147483648
// takes 8. A value with no integer reading gives 0.
size_t numberSize(const Value &value) {
    if (value.kind() == Value::Kind::Real)
        return 8;
    if (value.kind() == Value::Kind::Unsigned)
        return value.asUInt64().value_or(0) > std::numeric_limits<uint32_t>::max() ? 8 : 4;
    auto v = value.asInt64();
    if (!v)
        return 0;
    return (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) ? 8 : 4;
}

} // namespace registry
