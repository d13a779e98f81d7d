// Journal records: a length, then a header (magic, version, the store's nonce, the record's nonce)
// authenticated as associated data, then one item sealed as a binary property list.
#include "keychain_journal.h"

#include "sealed_box.h"

#include <security/random.h>

#include <foundation/plist.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <array>

namespace platform::security::detail {

namespace {

constexpr std::array<uint8_t, 4> kMagic = {'Q', 'K', 'C', 'J'};
constexpr uint8_t kFormatVersion = 1;
constexpr size_t kLengthSize = 4;
// The magic, then four bytes holding the version and three zeros, then the two nonces. The 4 added
// to offsets in readJournal is that same version field.
constexpr size_t kHeaderSize = kMagic.size() + 4 + 2 * kSealNonceSize;
// An item far beyond anything the keychain holds; a larger length is damage, not a cut-short tail.
constexpr uint32_t kMaxRecord = 64u << 20;

// Lowest byte first, whatever the machine's order: 300 is written as 2C 01 00 00.
void putLength(Data &out, uint32_t length) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(length >> shift));
}

// Reads four bytes without a check; the loop in readJournal makes sure they are there.
uint32_t getLength(std::span<const uint8_t> bytes) {
    uint32_t length = 0;
    for (size_t i = 0; i < kLengthSize; ++i)
        length |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return length;
}

} // namespace

std::optional<Data> journalRecord(std::span<const uint8_t> key, std::span<const uint8_t> storeNonce,
                                  const Value::Dictionary &item) {
    if (storeNonce.size() != kSealNonceSize)
        return std::nullopt;
    Data header(kMagic.begin(), kMagic.end());
    header.push_back(kFormatVersion);
    header.insert(header.end(), 3, 0);
    header.insert(header.end(), storeNonce.begin(), storeNonce.end());
    // Each record gets a fresh nonce, because all records may be sealed under one key and a nonce
    // repeated under a key breaks authenticated encryption. It is stored in the header, since the
    // reader needs it to open the record.
    Data nonce(kSealNonceSize);
    if (copyRandomBytes(nonce) != kStatusSuccess)
        return std::nullopt;
    header.insert(header.end(), nonce.begin(), nonce.end());
    auto encoded = plist::write(Value(item), plist::Format::Binary);
    if (!encoded.ok())
        return std::nullopt;
    Data plaintext = std::move(encoded).value();
    std::optional<Data> sealed = seal(key, nonce, header, plaintext);
    // The plain item holds the secret, so it is wiped as soon as it is sealed and before the
    // result is looked at, which covers the failure path too.
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    if (!sealed)
        return std::nullopt;
    Data record;
    record.reserve(kLengthSize + header.size() + sealed->size());
    // The length counts the header and the sealed item but not its own four bytes.
    putLength(record, static_cast<uint32_t>(header.size() + sealed->size()));
    record.insert(record.end(), header.begin(), header.end());
    record.insert(record.end(), sealed->begin(), sealed->end());
    return record;
}

// Walks the records in order and moves validEnd only after one has been opened and decoded.
// Records of lengths 200 and 300 end at 204 and 508. Damage returns at once with the earlier items
// still in the result, so callers must look at the state before using them.
JournalRead readJournal(std::span<const uint8_t> key, std::span<const uint8_t> storeNonce,
                        std::span<const uint8_t> journal) {
    JournalRead read;
    size_t at = 0;
    // A tail of fewer than four bytes is a cut-short length; the loop ends with the state still Ok
    // and validEnd before it.
    while (journal.size() - at >= kLengthSize) {
        const uint32_t length = getLength(journal.subspan(at));
        // The lower bound makes the fixed-size slices of the header and the tag below stay inside
        // the record. It must come before the cut-short test, or a damaged, huge length would pass
        // for an unfinished append.
        if (length < kHeaderSize + kSealTagSize || length > kMaxRecord) {
            read.state = JournalRead::State::Damaged;
            return read;
        }
        // Written as a subtraction so that a large length can't overflow the sum; the loop
        // condition keeps the left side from going below zero.
        if (journal.size() - at - kLengthSize < length)
            break; // cut short by a crash during the append
        auto record = journal.subspan(at + kLengthSize, length);
        auto header = record.first(kHeaderSize);
        if (!std::equal(kMagic.begin(), kMagic.end(), header.begin()) ||
            header[kMagic.size()] != kFormatVersion) {
            read.state = JournalRead::State::Damaged;
            return read;
        }
        auto recordStore = header.subspan(kMagic.size() + 4, kSealNonceSize);
        if (!std::equal(recordStore.begin(), recordStore.end(), storeNonce.begin(), storeNonce.end())) {
            // The records belong to another store, so none of them may be replayed. Items and
            // validEnd are reset, which makes the journal count as empty.
            read.state = JournalRead::State::Stale;
            read.items.clear();
            read.validEnd = 0;
            return read;
        }
        // The record's own nonce is the last part of the header. The whole header is passed as
        // associated data, so a change to any of its bytes, the store's nonce included, makes the
        // opening fail.
        std::optional<Data> plaintext = open(key, header.subspan(kMagic.size() + 4 + kSealNonceSize), header,
                                             record.subspan(kHeaderSize));
        if (!plaintext) {
            read.state = JournalRead::State::Damaged;
            return read;
        }
        auto value = plist::readValue(*plaintext);
        OPENSSL_cleanse(plaintext->data(), plaintext->size());
        if (!value.ok() || !value->isDictionary()) {
            read.state = JournalRead::State::Damaged;
            return read;
        }
        read.items.push_back(*value->asDictionary());
        at += kLengthSize + length;
        read.validEnd = at;
    }
    return read;
}

} // namespace platform::security::detail
