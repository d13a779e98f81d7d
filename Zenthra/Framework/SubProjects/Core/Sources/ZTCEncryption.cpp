// Shared-key encryption of the core layer. The shared key is assembled per use into a caller's
// buffer from the setting or from two masked halves, so it is never stored in one piece.
#include "ZTCEncryption.h"
#include <foundation/text.h>

#include <ZTFLog.h>
#include <ZTFUtilities.h>

#include <array>
#include <cstring>

using platform::Data;

namespace {

// Encrypts text by obscuring it, running three DES-ECB steps over the result and encoding that in
// Base64, and decrypts by undoing the chain from the other end. The MD5 of the key text supplies
// 16 bytes, split into the keys of the two outer steps; the middle step uses the shared key, which
// exists only while that step runs. Each stage that fails logs an entry and returns null, and its
// caller logs its own entry or passes the null on.
constexpr size_t kKeyMaterialSize = 16;

// The built-in shared key is kKeyMasked[i] ^ kKeyMask[i]; neither array is the key.
constexpr std::array<uint8_t, 8> kKeyMasked = {0x9E, 0x27, 0xD1, 0x4B, 0x63, 0xF0, 0x1A, 0xC5};
constexpr std::array<uint8_t, 8> kKeyMask = {0xA4, 0xB6, 0x8D, 0xAC, 0x6B, 0x44, 0x75, 0xE7};

void wipe(void *bytes, size_t size) {
    // The stores go through a volatile pointer because a compiler may drop plain writes to memory
    // that is not read again before it is released.
    volatile uint8_t *p = static_cast<volatile uint8_t *>(bytes);
    for (size_t i = 0; i < size; ++i)
        p[i] = 0;
}

// Writes the configured key into `out`; false when no usable setting exists.
bool configuredSharedKey(uint8_t *out) {
    auto setting = ZTFPreferencesCopyString(kZTCSharedKeyPreferenceKey, kZTFLogPreferencesAppID,
                                            ZTFUser::current(), ZTFHost::any());
    if (!setting)
        return false;
    // Two digits a byte make 16 characters; with any other length the loop does not start.
    bool usable = setting->size() == 2 * kZTFDES_ECB_KeySizeAndDataMultiple;
    for (size_t i = 0; usable && i < kZTFDES_ECB_KeySizeAndDataMultiple; ++i) {
        int high = platform::hexDigitValue((*setting)[2 * i]);
        int low = platform::hexDigitValue((*setting)[2 * i + 1]);
        // Both digits are checked before they are joined, since hexDigitValue is negative for
        // other characters. The pair "7F" gives 7 and 15, stored as 0x7F.
        usable = high >= 0 && low >= 0;
        if (usable)
            out[i] = static_cast<uint8_t>((high << 4) | low);
    }
    // Wiped before the outcome is looked at, so the setting's text is cleared on both paths.
    wipe(setting->data(), setting->size());
    if (!usable) {
        // A bad digit late in the setting leaves the bytes before it already written, so the
        // partial key is cleared here.
        wipe(out, kZTFDES_ECB_KeySizeAndDataMultiple);
        ZTF_LOG_WARNING("The %s setting is not 16 hexadecimal digits; the built-in shared key is used.",
                        kZTCSharedKeyPreferenceKey);
    }
    return usable;
}

// Both helpers need at least 16 bytes, since subspan does not check its range; ZTCEncryptData and
// ZTCDecryptData test the size first. This one takes bytes 0 to 7, thirdKey takes 8 to 15, and any
// further bytes are ignored.
ZTFBytes firstKey(ZTFBytes keyData) { return keyData.subspan(0, kZTFDES_ECB_KeySizeAndDataMultiple); }
ZTFBytes thirdKey(ZTFBytes keyData) {
    return keyData.subspan(kZTFDES_ECB_KeySizeAndDataMultiple, kZTFDES_ECB_KeySizeAndDataMultiple);
}

// The middle step under a freshly built shared key, wiped whatever the outcome.
std::optional<Data> sharedKeyStep(ZTFBytes data, bool encrypt) {
    Data key;
    ZTCFillSharedKey(key);
    auto result = encrypt ? ZTFDES_ECB_Encrypt(data, key) : ZTFDES_ECB_Decrypt(data, key);
    // Runs after the cipher call has used the key and before the result is returned, so a failed
    // step clears it too.
    ZTCClearSharedKey(key);
    return result;
}

} // namespace

uint8_t *ZTCFillSharedKey(Data &buffer) {
    // The length must be set first, because configuredSharedKey writes eight bytes through the
    // bare pointer.
    buffer.resize(kZTFDES_ECB_KeySizeAndDataMultiple);
    if (!configuredSharedKey(buffer.data())) {
        for (size_t i = 0; i < kZTFDES_ECB_KeySizeAndDataMultiple; ++i)
            buffer[i] = kKeyMasked[i] ^ kKeyMask[i];
    }
    // Points into the buffer, so it is valid only until the buffer is resized, cleared or
    // destroyed.
    return buffer.data();
}

void ZTCClearSharedKey(Data &buffer) {
    if (buffer.size() != kZTFDES_ECB_KeySizeAndDataMultiple)
        return;
    // Zeroing comes before clear(), which only drops the length and would leave the bytes in the
    // storage.
    wipe(buffer.data(), buffer.size());
    buffer.clear();
}

// Encrypts with the first key, decrypts with the shared key, then encrypts with the third. No step
// pads, so the data must be a non-empty multiple of 8 bytes and the result has the same length.
std::optional<Data> ZTCEncryptData(ZTFBytes data, ZTFBytes keyData) {
    if (keyData.size() < kKeyMaterialSize) {
        ZTF_LOG_ERROR("Wrong size of the key data.");
        return std::nullopt;
    }
    auto first = ZTFDES_ECB_Encrypt(data, firstKey(keyData));
    if (!first) {
        ZTF_LOG_ERROR("First step is failed");
        return std::nullopt;
    }
    auto second = sharedKeyStep(*first, false);
    if (!second) {
        ZTF_LOG_ERROR("Second step is failed");
        return std::nullopt;
    }
    auto third = ZTFDES_ECB_Encrypt(*second, thirdKey(keyData));
    if (!third) {
        ZTF_LOG_ERROR("Third step is failed");
        return std::nullopt;
    }
    return third;
}

// Mirrors ZTCEncryptData, with keys and directions reversed. The step numbers in the messages
// follow this routine's own order, so "First step" here means the third key.
std::optional<Data> ZTCDecryptData(ZTFBytes data, ZTFBytes keyData) {
    if (keyData.size() < kKeyMaterialSize) {
        ZTF_LOG_ERROR("Wrong size of the key data.");
        return std::nullopt;
    }
    auto first = ZTFDES_ECB_Decrypt(data, thirdKey(keyData));
    if (!first) {
        ZTF_LOG_ERROR("First step is failed");
        return std::nullopt;
    }
    auto second = sharedKeyStep(*first, true);
    if (!second) {
        ZTF_LOG_ERROR("Second step is failed");
        return std::nullopt;
    }
    auto third = ZTFDES_ECB_Decrypt(*second, firstKey(keyData));
    if (!third) {
        ZTF_LOG_ERROR("Third step is failed");
        return std::nullopt;
    }
    return third;
}

std::optional<Data> ZTCEncryptStringAsData(std::optional<std::string_view> text,
                                           std::optional<std::string_view> keyText) {
    Data keyData = ZTFMD5(keyText);
    if (keyData.empty()) {
        ZTF_LOG_ERROR("Failed to generate encryption key");
        return std::nullopt;
    }
    // Rounds the text up to 8 bytes and asks for twice that, so the obscured form fits the DES
    // block: "hello" has 5 bytes, rounds to 8 and gives 16. An empty text gives 0 bytes, which the
    // first DES step then refuses.
    size_t rounded = text ? (text->size() + 7) / 8 * 8 : 0;
    auto obscured = ZTFEncodeObscuredString(text, 2 * rounded);
    if (!obscured) {
        ZTF_LOG_ERROR("Failed to generate obscured string");
        return std::nullopt;
    }
    auto cipher = ZTCEncryptData(*obscured, keyData);
    if (!cipher) {
        ZTF_LOG_ERROR("Failed to encrypt data");
        return std::nullopt;
    }
    return cipher;
}

std::optional<std::string> ZTCEncryptString(std::optional<std::string_view> text,
                                            std::optional<std::string_view> keyText) {
    // The data step has already written "Failed to encrypt data" (or its own message).
    auto cipher = ZTCEncryptStringAsData(text, keyText);
    if (!cipher)
        return std::nullopt;
    auto encoded = ZTFEncodeBase64(*cipher);
    if (!encoded) {
        ZTF_LOG_ERROR("Failed encoding Base64 string");
        return std::nullopt;
    }
    return encoded;
}

std::optional<std::string> ZTCDecryptString(std::optional<std::string_view> text,
                                            std::optional<std::string_view> keyText) {
    Data keyData = ZTFMD5(keyText);
    if (keyData.empty()) {
        ZTF_LOG_ERROR("Failed to generate encryption key");
        return std::nullopt;
    }
    auto data = ZTFDecodeBase64(text);
    if (!data) {
        ZTF_LOG_ERROR("Failed decoding Base64 string");
        return std::nullopt;
    }
    // Empty Base64 text decodes to no bytes without an error, and is refused here for its zero
    // size.
    auto plain = ZTCDecryptData(*data, keyData);
    if (!plain) {
        ZTF_LOG_ERROR("Failed to decrypt data");
        return std::nullopt;
    }
    auto result = ZTFDecodeObscuredString(*plain);
    if (!result) {
        ZTF_LOG_ERROR("Failed decode obscured string");
        return std::nullopt;
    }
    return result;
}
