// Universally unique identifiers: 16 bytes, shown as upper-case 8-4-4-4-12 hexadecimal text.
//
// Invariants: random() makes a version-4, variant-1 identifier from the kernel's random source
// (getrandom); fromString() accepts either case and only the dashed 36-character form, and its result
// prints back as the same identifier in upper case.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class UUID {
public:
    using Bytes = std::array<uint8_t, 16>;

    UUID() = default; // all zero
    explicit UUID(const Bytes &bytes) : bytes_(bytes) {}

    static UUID random();
    static std::optional<UUID> fromString(std::string_view text);

    const Bytes &bytes() const { return bytes_; }
    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
    std::string uuidString() const;
    // The 32 hexadecimal digits without dashes, lower case (image identifiers in reports).
    std::string lowercaseHex() const;
    // The "%@" form: the upper-case text.
    std::string description() const { return uuidString(); }

    auto operator<=>(const UUID &) const = default;

private:
    Bytes bytes_{};
};

} // namespace platform
