// The core layer's shared-key encryption of strings: three DES-ECB steps (encrypt K1, decrypt with
// the shared key, encrypt K3) over an obscured form of the text, keyed by the MD5 of a key text.
//
// Invariants:
// - The shared key comes from the setting "ZTCSharedKey" of the library's domain (16 hex digits),
//   else the built-in value; it lives only in a fresh 8-byte buffer for one step and is wiped after.
// - A malformed setting counts as absent, with a WARNING that never shows the value.
// - Every failure is a null result plus ERROR entries, the failing routine's and its caller's.
#pragma once

#include <ZTFEncryption.h>

#include <foundation/value.h>

#include <optional>
#include <string>
#include <string_view>

inline constexpr const char *kZTCSharedKeyPreferenceKey = "ZTCSharedKey";

// Sets the buffer's length to 8 and writes the shared key into it; returns its bytes.
uint8_t *ZTCFillSharedKey(platform::Data &buffer);
// Zeroes and empties a buffer of length 8; any other buffer is left alone.
void ZTCClearSharedKey(platform::Data &buffer);

std::optional<platform::Data> ZTCEncryptData(ZTFBytes data, ZTFBytes keyData);
std::optional<platform::Data> ZTCDecryptData(ZTFBytes data, ZTFBytes keyData);
std::optional<platform::Data> ZTCEncryptStringAsData(std::optional<std::string_view> text,
                                                     std::optional<std::string_view> keyText);
std::optional<std::string> ZTCEncryptString(std::optional<std::string_view> text,
                                            std::optional<std::string_view> keyText);
std::optional<std::string> ZTCDecryptString(std::optional<std::string_view> text,
                                            std::optional<std::string_view> keyText);
