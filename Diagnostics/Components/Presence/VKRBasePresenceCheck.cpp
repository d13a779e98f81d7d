/*
 * Supplies the answers of a check that overrides nothing: the "nothing examined" status, no serial
 * number, and every identifier accepted.
 */
#include "VKRBasePresenceCheck.h"

#include "VKRPresenceStatus.h"

namespace Diagnostics {

platform::Value VKRBasePresenceCheck::checkPresence(const VKRSubIdentifier &) {
    return platform::Value(kVKRPresenceNothingExamined);
}

std::optional<platform::Value> VKRBasePresenceCheck::serialNumber(const VKRSubIdentifier &) {
    return std::nullopt;
}

bool VKRBasePresenceCheck::isValidIdentifier(const VKRSubIdentifier &) { return true; }

void VKRBasePresenceCheck::reset() { data_ = platform::Value(); }

// A missing identifier and one of another kind both give none, so callers can compare the result
// directly.
std::optional<std::string> VKRIdentifierText(const VKRSubIdentifier &identifier) {
    if (!identifier || !identifier->asText())
        return std::nullopt;
    return *identifier->asText();
}

} // namespace Diagnostics
