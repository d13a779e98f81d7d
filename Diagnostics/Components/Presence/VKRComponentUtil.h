// The registry and device-tree helpers the checks share: one property of the first service of a class
// as bytes, registry values to bytes and text, the plane search for entries whose property has a
// value, the device-node listing, and the display controller's command exchange.
//
// Invariants: every helper answers none or an error number instead of raising and releases every
// registry handle it took, except the entry handles the plane search stores for its caller (who
// releases them). Reentrant; nothing is kept between calls.
#pragma once

#include <registry/registry.h>

#include <foundation/value.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Diagnostics {

class VKRComponentUtil {
public:
    static VKRComponentUtil &sharedInstance();

    // At most `length` bytes of the property (fewer when it holds fewer: never read past it).
    static std::optional<platform::Data> getIOregData(const char *className, const std::string &property,
                                                      size_t length,
                                                      const std::optional<std::string> &optionalKey);
    // The whole property: data as is, text in the 8-bit Western encoding, an integer as 4 bytes.
    static std::optional<platform::Data> getIORegistryClass(const std::string &className,
                                                            const std::string &property,
                                                            const std::optional<std::string> &optionalKey);
};

// Text in the 8-bit Western encoding (code points above 255 become '?').
platform::Data VKRLatin1Bytes(const std::string &text);

size_t VKRCFValueByteSize(const std::optional<platform::Value> &value);
size_t VKRCFValueByteSize(const platform::Value &value);
// 0 on success (the bytes in `buffer`, their count in *length), 1 on failure.
int VKRCFValueCopyBytes(const std::optional<platform::Value> &value, uint8_t *buffer, size_t *length);
// 0 on success, else an error number. Stores at most `capacity` handles (the caller's to release).
int VKRRegistryFindEntries(const char *spec, const char *value, registry::Handle *entries, int capacity,
                           int *count);
// 1 when a line of the device-node listing contains `text`.
int VKRDevListContains(const char *text);
// "?" unless the value converts; borrows the value.
void VKRCFValueToText(const std::optional<platform::Value> &value, char *buffer, size_t capacity);

inline constexpr const char *kVKRDisplayControllerClass = "CorvaneARMMIPIDSIController";
// 12 bytes of the panel, or none.
std::optional<platform::Data> VKRDisplayPanelRead();
// One read command; the reply's bytes back in `buffer` (at most *length), their count in *length.
registry::KernReturn VKRDisplayCommandRead(registry::Handle service, uint8_t *buffer, size_t *length);
registry::KernReturn VKRDisplayCommandWrite(registry::Handle service, const uint8_t *bytes, size_t length);

} // namespace Diagnostics
