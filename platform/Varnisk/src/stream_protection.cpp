/*
 * Seals a stream into a chain of authenticated records and opens such a chain again. Both
 * directions count records from zero and build the nonce and associated data from that count and
 * the length word, so the two sides agree without storing the index. Sealing reads one record
 * ahead to learn which is the last; opening trusts a record's length and flag only once its tag
 * verifies. The key is new for each sealed stream, which is what allows the nonces to start from
 * zero every time.
 */
#include <Varnisk/stream_protection.h>

#include <security/cipher.h>
#include <security/random.h>

#include <openssl/crypto.h>

#include <array>
#include <cstring>

using platform::Data;
using platform::streams::FileReadStream;
using platform::streams::FileWriteStream;
using platform::streams::StreamStatus;

namespace varnisk {

namespace {

// A length is at most 65536, or 0x00010000, so the top bit of the word is free for the flag.
constexpr uint32_t kLastRecordFlag = 0x80000000u;
constexpr size_t kTagSize = platform::security::kGCMTagSize;

struct RecordContext {
    std::array<uint8_t, platform::security::kGCMNonceSize> nonce{};
    std::array<uint8_t, sizeof kStreamMagic + 8 + 4> associated{};
};

// Writes the low `bytes` bytes of `value`, highest first: 0x80000005 in 4 bytes becomes 80 00 00
// 05.
void putBigEndian(uint8_t *at, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// Putting the length word into the associated data ties the last-record flag to the tag, though
// the word itself is stored in the clear.
RecordContext contextFor(uint64_t index, uint32_t word) {
    RecordContext c;
    putBigEndian(c.nonce.data() + 4, index, 8);
    std::memcpy(c.associated.data(), kStreamMagic, sizeof kStreamMagic);
    putBigEndian(c.associated.data() + sizeof kStreamMagic, index, 8);
    putBigEndian(c.associated.data() + sizeof kStreamMagic + 8, word, 4);
    return c;
}

// A stream already at its end still counts as open, so an input with nothing left to read is not a
// parameter error.
bool isOpen(const platform::streams::FileStream &s) {
    return s.status() == StreamStatus::Open || s.status() == StreamStatus::AtEnd;
}

// The destructor wipes the bytes, so the key copy is cleared on every way out of protectStream,
// early returns included.
struct Cleansed {
    Data bytes;
    explicit Cleansed(size_t n) : bytes(n) {}
    ~Cleansed() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

} // namespace

long protectStream(FileReadStream &in, FileWriteStream &out, Data &key) {
    if (!isOpen(in) || out.status() != StreamStatus::Open || !key.empty())
        return kStreamParameterError;
    Cleansed fresh(kKeySize);
    if (platform::security::copyRandomBytes(fresh.bytes) != platform::security::kStatusSuccess)
        return kStreamRandomError;
    if (out.write(reinterpret_cast<const uint8_t *>(kStreamMagic), sizeof kStreamMagic) < 0)
        return kStreamWriteError;
    // One record is read ahead, so the record before the end of the file is known to be the last.
    Data current(kRecordSize), next(kRecordSize);
    ssize_t have = in.readFully(current.data(), kRecordSize);
    if (have < 0)
        return kStreamReadError;
    for (uint64_t index = 0;; ++index) {
        // A short record already means the end of the input, so nothing more is read. With 65537
        // bytes, record 0 is full and 1 byte follows; record 1 holds that byte and is last. An
        // empty input still gives one flagged record of length 0.
        ssize_t following =
            have == static_cast<ssize_t>(kRecordSize) ? in.readFully(next.data(), kRecordSize) : 0;
        if (following < 0)
            return kStreamReadError;
        const bool last = following == 0;
        const uint32_t word = static_cast<uint32_t>(have) | (last ? kLastRecordFlag : 0);
        RecordContext c = contextFor(index, word);
        auto sealed = platform::security::aes256GCMSeal(fresh.bytes, c.nonce, c.associated,
                                                        {current.data(), static_cast<size_t>(have)});
        if (!sealed)
            return kStreamRandomError;
        uint8_t lengthWord[4];
        putBigEndian(lengthWord, word, 4);
        if (out.write(lengthWord, 4) < 0 || out.write(sealed->data(), sealed->size()) < 0)
            return kStreamWriteError;
        if (last)
            break;
        std::swap(current, next);
        have = following;
    }
    OPENSSL_cleanse(current.data(), current.size());
    OPENSSL_cleanse(next.data(), next.size());
    // The key is handed over only after the last record was written, so a failed call leaves the
    // caller's key empty.
    key = fresh.bytes;
    return kStreamSuccess;
}

long exposeStream(FileReadStream &in, FileWriteStream &out, const Data &key) {
    if (!isOpen(in) || out.status() != StreamStatus::Open || key.size() != kKeySize)
        return kStreamParameterError;
    uint8_t magic[sizeof kStreamMagic];
    ssize_t n = in.readFully(magic, sizeof magic);
    if (n < 0)
        return kStreamReadError;
    if (n != sizeof magic || std::memcmp(magic, kStreamMagic, sizeof magic) != 0)
        return kStreamFormatError;
    Data sealed(kRecordSize + kTagSize);
    for (uint64_t index = 0;; ++index) {
        uint8_t lengthWord[4];
        if ((n = in.readFully(lengthWord, 4)) < 0)
            return kStreamReadError;
        if (n != 4)
            return kStreamFormatError; // cut before the last record
        const uint32_t word = (uint32_t(lengthWord[0]) << 24) | (uint32_t(lengthWord[1]) << 16) |
                              (uint32_t(lengthWord[2]) << 8) | lengthWord[3];
        const bool last = (word & kLastRecordFlag) != 0;
        const size_t length = word & ~kLastRecordFlag;
        // The upper bound keeps the next read inside `sealed`. Only the last record may be short,
        // as protectStream writes every other one full.
        if (length > kRecordSize || (!last && length != kRecordSize))
            return kStreamFormatError;
        if ((n = in.readFully(sealed.data(), length + kTagSize)) < 0)
            return kStreamReadError;
        if (static_cast<size_t>(n) != length + kTagSize)
            return kStreamFormatError;
        // The index is counted here and not read from the stream, so a record in another position
        // gets a different nonce and fails to verify.
        RecordContext c = contextFor(index, word);
        auto plain =
            platform::security::aes256GCMOpen(key, c.nonce, c.associated, {sealed.data(), length + kTagSize});
        if (!plain)
            return kStreamAuthenticationError;
        // The write's result is kept so that the plaintext is wiped before either outcome returns.
        const bool written = out.write(plain->data(), plain->size()) >= 0;
        OPENSSL_cleanse(plain->data(), plain->size());
        if (!written)
            return kStreamWriteError;
        if (last)
            break;
    }
    // The last record must end the stream, so one more byte is asked for and getting it is a
    // format error.
    uint8_t extra;
    if ((n = in.read(&extra, 1)) < 0)
        return kStreamReadError;
    return n == 0 ? kStreamSuccess : kStreamFormatError;
}

} // namespace varnisk
