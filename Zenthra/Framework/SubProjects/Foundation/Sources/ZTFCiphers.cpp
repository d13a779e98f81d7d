// The checked cipher routine of the encryption unit, its per-algorithm wrappers, RC4 and obscured
// strings. Checks run in a fixed order (size, key, multiple) so that callers and tests see one
// message per failure.
#include "ZTFEncryption.h"

#include "ZTFLog.h"

#include <security/cipher.h>

#include <foundation/text.h>

#include <algorithm>
#include <cstring>

namespace security = platform::security;
using platform::Data;

namespace {

// Gives the block cipher wrappers one checked path: ZTFCrypt_Process validates the sizes, calls
// the platform's cipher and trims the output to what was written. The wrappers only choose
// algorithm, key size, block size, direction and options, and either return a new buffer or fill
// the caller's. RC4 calls the platform directly, without those checks. Obscured strings use no
// cipher: they put the text's bytes in the even places and random filler in the odd ones, and
// decoding reads the even places back.
security::legacy::Algorithm platformAlgorithm(ZTFCipherAlgorithm algorithm) {
    switch (algorithm) {
    case ZTFCipherAlgorithm::AES128:
        return security::legacy::Algorithm::AES128;
    case ZTFCipherAlgorithm::DES:
        return security::legacy::Algorithm::DES;
    case ZTFCipherAlgorithm::TripleDES:
        return security::legacy::Algorithm::TripleDES;
    case ZTFCipherAlgorithm::RC4:
        break;
    }
    return security::legacy::Algorithm::RC4;
}

// Translates bit by bit, so the two sets of option values need not match; a bit not tested here is
// dropped.
unsigned platformOptions(unsigned options) {
    unsigned out = security::legacy::kNone;
    if (options & kZTFCipherOptionPKCS7Padding)
        out |= security::legacy::kPKCS7Padding;
    if (options & kZTFCipherOptionECBMode)
        out |= security::legacy::kECBMode;
    return out;
}

} // namespace

std::optional<Data> ZTFCrypt_Process(ZTFBytes data, ZTFBytes key, ZTFCipherAlgorithm algorithm,
                                     size_t keySize, size_t blockSize, bool encrypt, unsigned options) {
    Data out;
    // The other overload does the work and the logging; its false becomes a null result here.
    if (!ZTFCrypt_Process(data, key, algorithm, keySize, blockSize, encrypt, options, out))
        return std::nullopt;
    return out;
}

// Returns true with the result in `out`, or false with `out` empty. Neither data nor key may point
// into `out`, because the resize below can move its storage before the cipher reads them.
bool ZTFCrypt_Process(ZTFBytes data, ZTFBytes key, ZTFCipherAlgorithm algorithm, size_t keySize,
                      size_t blockSize, bool encrypt, unsigned options, Data &out) {
    // `out` keeps its size until the result is known: resizing it from empty would zero it all again.
    const char *verb = encrypt ? "encrypt" : "decrypt";
    const char *noun = encrypt ? "encryption" : "decryption";
    if (data.empty()) {
        ZTF_LOG_ERROR("Attempt to %@ data with zero size", verb);
        out.clear();
        return false;
    }
    if (key.size() != keySize) {
        ZTF_LOG_ERROR("Attempt to %@ data with incorrect key", verb);
        out.clear();
        return false;
    }
    // With padding any length is accepted here. Without it the data must fill whole blocks: for
    // DES, 16 bytes pass and 12 are refused. The test for a zero block size keeps the remainder
    // from dividing by zero.
    if (!(options & kZTFCipherOptionPKCS7Padding) && blockSize != 0 && data.size() % blockSize != 0) {
        ZTF_LOG_ERROR("Attempt to %@ data with incorrect size", verb);
        out.clear();
        return false;
    }
    try {
        // Leaves room for one more block, since PKCS7 adds a full block when the data already ends
        // on a boundary: 16 bytes under AES become 32.
        out.resize(data.size() + blockSize);
    } catch (const std::bad_alloc &) {
        ZTF_LOG_ERROR("Unknown error has been occured during %@ process", noun);
        out.clear();
        return false;
    }
    auto outcome = security::legacy::crypt(
        encrypt ? security::CipherOperation::Encrypt : security::CipherOperation::Decrypt,
        platformAlgorithm(algorithm), platformOptions(options), key, std::nullopt, data, out);
    if (!outcome.ok()) {
        ZTF_LOG_ERROR("Error with code %d has been occured during %@ process", outcome.status, noun);
        out.clear();
        return false;
    }
    // Cuts off the spare room: 16 bytes through unpadded DES had a buffer of 24 and end up as 16.
    out.resize(outcome.bytesWritten);
    return true;
}

// The DES pair never pads, so the data must be a multiple of 8 bytes and the output is as long as
// the input.
std::optional<Data> ZTFDES_ECB_Encrypt(ZTFBytes data, ZTFBytes key) {
    return ZTFCrypt_Process(data, key, ZTFCipherAlgorithm::DES, kZTFDES_ECB_KeySizeAndDataMultiple,
                            kZTFDES_ECB_KeySizeAndDataMultiple, true, kZTFCipherOptionECBMode);
}
std::optional<Data> ZTFDES_ECB_Decrypt(ZTFBytes data, ZTFBytes key) {
    return ZTFCrypt_Process(data, key, ZTFCipherAlgorithm::DES, kZTFDES_ECB_KeySizeAndDataMultiple,
                            kZTFDES_ECB_KeySizeAndDataMultiple, false, kZTFCipherOptionECBMode);
}
// Triple DES has a longer key than DES but the same 8-byte block, hence the DES constant as the
// block size.
std::optional<Data> ZTF3DES_CBC_Encrypt(ZTFBytes data, ZTFBytes key, bool pad) {
    return ZTFCrypt_Process(data, key, ZTFCipherAlgorithm::TripleDES, kZTF3DES_KeySizeAndDataMultiple,
                            kZTFDES_ECB_KeySizeAndDataMultiple, true,
                            pad ? kZTFCipherOptionPKCS7Padding : kZTFCipherOptionNone);
}
// Decrypts without the padding option, so data encrypted with pad set comes back with its padding
// bytes still at the end. ZTFAES128_CBC_Decrypt behaves the same way.
std::optional<Data> ZTF3DES_CBC_Decrypt(ZTFBytes data, ZTFBytes key) {
    return ZTFCrypt_Process(data, key, ZTFCipherAlgorithm::TripleDES, kZTF3DES_KeySizeAndDataMultiple,
                            kZTFDES_ECB_KeySizeAndDataMultiple, false, kZTFCipherOptionNone);
}
std::optional<Data> ZTFAES128_CBC_Encrypt(ZTFBytes data, ZTFBytes key, bool pad) {
    return ZTFCrypt_Process(data, key, ZTFCipherAlgorithm::AES128, kZTFAES128_KeySizeAndDataMultiple,
                            kZTFAES128_KeySizeAndDataMultiple, true,
                            pad ? kZTFCipherOptionPKCS7Padding : kZTFCipherOptionNone);
}
std::optional<Data> ZTFAES128_CBC_Decrypt(ZTFBytes data, ZTFBytes key) {
    return ZTFCrypt_Process(data, key, ZTFCipherAlgorithm::AES128, kZTFAES128_KeySizeAndDataMultiple,
                            kZTFAES128_KeySizeAndDataMultiple, false, kZTFCipherOptionNone);
}
std::optional<Data> ZTFAES128_ECB_Encrypt(ZTFBytes data, ZTFBytes key, bool pad) {
    return ZTFCrypt_Process(data, key, ZTFCipherAlgorithm::AES128, kZTFAES128_KeySizeAndDataMultiple,
                            kZTFAES128_KeySizeAndDataMultiple, true,
                            kZTFCipherOptionECBMode |
                                (pad ? kZTFCipherOptionPKCS7Padding : kZTFCipherOptionNone));
}
// Unlike the CBC decryptions, this one can remove padding; pad has to match the value used to
// encrypt, or padding bytes stay in the output or unpadded data is taken as padded.
std::optional<Data> ZTFAES128_ECB_Decrypt(ZTFBytes data, ZTFBytes key, bool pad) {
    return ZTFCrypt_Process(data, key, ZTFCipherAlgorithm::AES128, kZTFAES128_KeySizeAndDataMultiple,
                            kZTFAES128_KeySizeAndDataMultiple, false,
                            kZTFCipherOptionECBMode |
                                (pad ? kZTFCipherOptionPKCS7Padding : kZTFCipherOptionNone));
}
// This overload and the decrypting one below let a caller reuse one buffer over many calls, as its
// storage is kept between them.
bool ZTFAES128_ECB_Encrypt(ZTFBytes data, ZTFBytes key, bool pad, Data &out) {
    return ZTFCrypt_Process(
        data, key, ZTFCipherAlgorithm::AES128, kZTFAES128_KeySizeAndDataMultiple,
        kZTFAES128_KeySizeAndDataMultiple, true,
        kZTFCipherOptionECBMode | (pad ? kZTFCipherOptionPKCS7Padding : kZTFCipherOptionNone), out);
}
bool ZTFAES128_ECB_Decrypt(ZTFBytes data, ZTFBytes key, bool pad, Data &out) {
    return ZTFCrypt_Process(
        data, key, ZTFCipherAlgorithm::AES128, kZTFAES128_KeySizeAndDataMultiple,
        kZTFAES128_KeySizeAndDataMultiple, false,
        kZTFCipherOptionECBMode | (pad ? kZTFCipherOptionPKCS7Padding : kZTFCipherOptionNone), out);
}

std::optional<Data> ZTFRC4Encode(ZTFBytes data, ZTFBytes key) {
    // RC4 is a stream cipher, so the output is exactly as long as the input, with no block or
    // padding to allow for. Applying it again with the same key restores the data, so the one
    // routine serves both directions.
    Data out(data.size(), 0);
    auto outcome =
        security::legacy::crypt(security::CipherOperation::Encrypt, security::legacy::Algorithm::RC4,
                                security::legacy::kNone, key, std::nullopt, data, out);
    // A failed call has written nothing: handing back the zero buffer would pass for cipher text.
    if (!outcome.ok()) {
        ZTF_LOG_ERROR("Error with code %d has been occured during RC4 encoding", outcome.status);
        return std::nullopt;
    }
    return out;
}

std::optional<Data> ZTFEncodeObscuredString(std::optional<std::string_view> text, size_t minimumLength) {
    if (!text) {
        ZTF_LOG_ERROR("Failed to generate obscured string, extractng UTF8 string from QOBString failed.");
        return std::nullopt;
    }
    // The text ends at its first NUL, as decoding would stop there anyway. find gives npos when
    // there is none, and min then picks the full size; "ab\0c" gives 2.
    size_t m = std::min(text->size(), text->find('\0'));
    // Two output bytes for each text byte, or more if the caller asks for a longer result.
    size_t length = std::max(2 * m, minimumLength);
    Data out(length, 0);
    ZTFMakeRandomString(out.data(), length);
    // Filler is written everywhere first and the even places are then overwritten. "Hi" with a
    // minimum of 16 puts H at 0, i at 2 and zeros at 4 to 14, leaving filler at the odd places.
    for (size_t i = 0; i < length; i += 2)
        out[i] = i / 2 < m ? static_cast<uint8_t>((*text)[i / 2]) : 0;
    return out;
}

std::optional<std::string> ZTFDecodeObscuredString(std::optional<ZTFBytes> data) {
    if (!data || data->size() < 2)
        return std::nullopt;
    Data even;
    even.reserve(data->size() / 2);
    // Stops at the first zero in an even place or at the end of the data, because a text that
    // fills the whole length has no zero after it. A last byte without a partner is ignored.
    for (size_t i = 0; i + 1 < data->size(); i += 2) {
        if ((*data)[i] == 0)
            break;
        even.push_back((*data)[i]);
    }
    return platform::textFromUTF8(even);
}
