// VKRSerialNumbers: the serial numbers of the phone and its components, asked of the platform anew
// on every call. Values are the null value when the platform has none, except the two 64-bit chip
// identifiers, which are lower-case hexadecimal without leading zeros ("0" when unknown).
#pragma once

#include <VKRModel.h>

#include <foundation/value.h>

#include <string>

namespace Diagnostics {

class VKRSerialNumbers {
public:
    platform::Value MLB() const;
    platform::Value device() const;
    platform::Value IMEI() const;
    platform::Value MEID() const;
    platform::Value ICCID() const;
    std::string dieID() const;
    platform::Value UDID() const;
    std::string ECID() const;
    platform::Value varnok() const;
    platform::Value wifi() const;
    platform::Value baseband() const;
    // The power source's "Serial" text, null when missing or of another kind.
    platform::Value battery() const;
};

// A device property by key, value-or-null.
platform::Value VKRDeviceInformation(const char *key);

} // namespace Diagnostics
