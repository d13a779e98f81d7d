// The keychain's journal ("keychain.journal"): items added since the store was last sealed whole, one
// sealed record each, so an add costs its own item and not the whole store.
//
// Invariants:
// - A record is bound to the store it extends: its header carries the store's nonce, authenticated
//   with the record, so records left from before a rewrite (a crash between the rewrite and the
//   journal's removal) are never replayed.
// - A record cut short at the end (a crash during the append) is ignored and cut off by the next
//   append; any other damage fails the journal as a whole.
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::security::detail {

struct JournalRead {
    enum class State { Ok, Stale, Damaged } state = State::Ok;
    std::vector<Value::Dictionary> items;
    size_t validEnd = 0; // bytes up to the last whole record
};

// One record adding `item`, or none when sealing fails.
std::optional<Data> journalRecord(std::span<const uint8_t> key, std::span<const uint8_t> storeNonce,
                                  const Value::Dictionary &item);

JournalRead readJournal(std::span<const uint8_t> key, std::span<const uint8_t> storeNonce,
                        std::span<const uint8_t> journal);

} // namespace platform::security::detail
