// Base64 text of bytes, RFC 4648 with the standard alphabet and "=" padding; no line breaks are
// ever written.
//
// Invariants: encoding always pads to a multiple of four characters. Strict decoding accepts exactly
// what encoding produces (padding required, no foreign characters, unused bits zero), so a strict
// round trip is the identity. The lenient mode skips every character outside the alphabet (white
// space and line breaks of wrapped text, as in property-list data) but still rejects a dangling
// single character or data after the padding (unused low bits are dropped).
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

enum class Base64Decoding {
    Strict,
    IgnoreUnknownCharacters,
};

std::string base64Encode(std::span<const uint8_t> bytes);
std::string base64Encode(std::string_view bytes);

// None when the text is not Base64 under the given mode.
std::optional<Data> base64Decode(std::string_view text, Base64Decoding mode = Base64Decoding::Strict);

} // namespace platform
