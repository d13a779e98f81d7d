/*
 * Reads device facts from the platform and supplies random bytes. Each address lookup scans a
 * fresh list of network interfaces, so a network change shows at the next call. The device
 * identifier alone is kept between calls, in a global that a mutex guards and all instances share.
 */
#include "ZTMSystemInfo.h"

#include <Panelry/device.h>
#include <Tessivo/device_property.h>

#include <foundation/process.h>
#include <net/interfaces.h>
#include <security/random.h>

#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

// The first non-null identifier, kept for the life of the process.
std::mutex gIdentifierMutex;
std::optional<std::string> gUniqueDeviceIdentifier;

constexpr const char *kLoopbackAddress = "127.0.0.1";
// Foundation versions above this one belong to the modern system generation.
constexpr double kLastLegacyFoundationVersion = 993;

} // namespace

std::string ZTMSystemInfo::IPAddress() {
    auto list = platform::net::networkInterfaces();
    if (!list)
        return kLoopbackAddress;
    std::optional<std::string> wifi, cellular;
    // The loop runs to the end before choosing, so the order of the two names in the list does not
    // matter; for a repeated name the later address wins.
    for (const auto &entry : *list) {
        if (entry.family != platform::net::NetworkInterfaceEntry::Family::IPv4)
            continue;
        if (entry.name == "en0")
            wifi = entry.address;
        else if (entry.name == "ppp0")
            cellular = entry.address;
    }
    if (cellular)
        return *cellular;
    if (wifi)
        return *wifi;
    return kLoopbackAddress;
}

std::optional<std::string> ZTMSystemInfo::MACAddress() {
    auto list = platform::net::networkInterfaces();
    if (!list)
        return std::nullopt;
    std::optional<std::string> last;
    for (const auto &entry : *list) {
        if (entry.family != platform::net::NetworkInterfaceEntry::Family::Link ||
            entry.hardwareAddress.empty())
            continue;
        std::string text;
        for (uint8_t byte : entry.hardwareAddress) {
            // Two digits and the terminating null. Leading zeros are kept, so the bytes 00 1a 0f
            // give "001a0f".
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", byte);
            text += pair;
        }
        // Each further link entry with an address overwrites the one before, so the last listed is
        // returned.
        last = std::move(text);
    }
    return last;
}

std::optional<std::string> ZTMSystemInfo::uniqueDeviceIdentifier() {
    {
        std::lock_guard lock(gIdentifierMutex);
        if (gUniqueDeviceIdentifier)
            return gUniqueDeviceIdentifier;
    }
    // The platform is asked with the mutex released, so two first callers may both get here. A
    // missing answer is not stored, and the next call asks again.
    std::optional<std::string> identifier;
    if (auto property = Tessivo::deviceProperty(Tessivo::kUniqueDeviceIDKey); property && property->asText())
        identifier = *property->asText();
    if (!identifier) {
        if (auto vendor = Panelry::Device::current().identifierForVendor())
            identifier = vendor->uuidString();
    }
    if (identifier) {
        std::lock_guard lock(gIdentifierMutex);
        gUniqueDeviceIdentifier = identifier;
    }
    return identifier;
}

void ZTMSystemInfo::resetUniqueDeviceIdentifierForTesting() {
    std::lock_guard lock(gIdentifierMutex);
    gUniqueDeviceIdentifier.reset();
}

std::string ZTMSystemInfo::deviceModel() { return Panelry::Device::current().model(); }

std::string ZTMSystemInfo::systemVersion() { return Panelry::Device::current().systemVersion(); }

bool ZTMSystemInfo::isRunningOnModernMobileSystem() {
    // The fraction is dropped before comparing: 993.7 counts as 993 and is not modern, while 994.0
    // is.
    return std::floor(platform::process::foundationVersionNumber()) > kLastLegacyFoundationVersion;
}

std::optional<platform::Data> ZTMSystemInfo::randomBytesWithSize(size_t count) {
    platform::Data bytes(count);
    if (platform::security::copyRandomBytes(bytes) != platform::security::kStatusSuccess)
        return std::nullopt;
    return bytes;
}
