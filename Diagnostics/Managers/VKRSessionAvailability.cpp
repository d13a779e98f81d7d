/*
 * Asks the connection manager for a session covering the phone's serial number and those from
 * getTellisSerialNumbers, and returns its identifier, or kVKRInCurrentSession when it matches the
 * stored one. None means failure, with the reason logged.
 */
#include "VKRSessionAvailability.h"

#include "VKRLogging.h"
#include "VKRTellisSerialNumbers.h"

#include <Tessivo/device_property.h>

#include <foundation/preferences.h>

namespace Diagnostics {
namespace {

std::optional<std::string> phoneSerialNumber() {
    const auto serial = Tessivo::deviceProperty(kVKRDeviceSerialNumberKey);
    if (!serial || !serial->asText() || serial->asText()->empty())
        return std::nullopt;
    return *serial->asText();
}

// The session the application runs now: only a non-empty text counts.
std::optional<std::string> storedSessionIdentifier() {
    // Synchronized before the read, so that an identifier stored by another process is seen.
    platform::preferences::synchronize(kVKRDefaultsDomain);
    const auto stored = platform::preferences::copyValue(kVKRCurrentSessionIDKey, kVKRDefaultsDomain);
    if (!stored || !stored->asText() || stored->asText()->empty())
        return std::nullopt;
    return *stored->asText();
}

} // namespace

// Makes both calls ahead of use and drops their results.
void VKRSessionAvailabilityInit(VKRConnectionManager &client) {
    (void)getTellisSerialNumbers();
    (void)client.transport();
}

std::optional<std::string> getSessionID(VKRConnectionManager &client, platform::Duration wait) {
    const auto phone = phoneSerialNumber();
    if (!phone) {
        VKRLogf(kVKRLogError, "Could not read the device serial number");
        return std::nullopt;
    }
    // Read before the request, so the comparison below is with the session stored before it.
    const auto stored = storedSessionIdentifier();

    // The phone comes first and is the only entry marked true.
    VKRSerialMap serials{{*phone, true}};
    for (auto &serial : getTellisSerialNumbers())
        serials.emplace_back(std::move(serial), false);

    std::optional<platform::Error> error;
    std::optional<std::string> identifier;
    const bool started = client.sessionForSerialNumbers(serials, &error, &identifier, wait);
    // An error decides even when a session was started or an identifier filled in.
    if (error) {
        VKRLogf(kVKRLogError, "Could not start session: %@", error->description());
        return std::nullopt;
    }
    if (!started || !identifier) {
        VKRLogf(kVKRLogError, "Could not start session for unknown reason");
        return std::nullopt;
    }
    if (stored && *stored == *identifier)
        return std::string(kVKRInCurrentSession);
    return identifier;
}

} // namespace Diagnostics
