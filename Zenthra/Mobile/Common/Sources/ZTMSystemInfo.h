// ZTMSystemInfo: the device facts that go into tokens (addresses, device identifier, model, system
// version) and whether the system is modern enough for the modern dialog look.
//
// Invariants:
// - Device facts never fail: no IPv4 address gives "127.0.0.1", no hardware address gives none.
// - The unique device identifier is asked of the platform until one answer exists, then kept for the
//   life of the process (filled without a lock; two first callers store the same answer).
#pragma once

#include <foundation/value.h>

#include <cstddef>
#include <optional>
#include <string>

class ZTMSystemInfoProtocol {
public:
    virtual ~ZTMSystemInfoProtocol() = default;
    // Lower-case hexadecimal pairs without separators; none when no Ethernet address is listed.
    virtual std::optional<std::string> MACAddress() = 0;
    // Dotted decimal: the "ppp0" address, else the "en0" one, else "127.0.0.1".
    virtual std::string IPAddress() = 0;
    virtual std::optional<std::string> uniqueDeviceIdentifier() = 0;
    virtual std::string deviceModel() = 0;
    virtual std::string systemVersion() = 0;
    virtual bool isRunningOnModernMobileSystem() = 0;
};

class ZTMSystemInfo : public ZTMSystemInfoProtocol {
public:
    std::optional<std::string> MACAddress() override;
    std::string IPAddress() override;
    std::optional<std::string> uniqueDeviceIdentifier() override;
    std::string deviceModel() override;
    std::string systemVersion() override;
    bool isRunningOnModernMobileSystem() override;
    // `count` bytes from the secure generator; none when it fails.
    std::optional<platform::Data> randomBytesWithSize(size_t count);

    // Tests: forgets the kept device identifier.
    static void resetUniqueDeviceIdentifierForTesting();
};
