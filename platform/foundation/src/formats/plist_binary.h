// The binary property-list format ("bplist00") on its own; plist.cpp picks it by detection or by the
// caller's choice.
#pragma once

#include <foundation/plist.h>

#include <optional>

namespace platform::plist::binary {

inline constexpr char kMagic[] = "bplist00";
inline constexpr size_t kMagicSize = 8;

Result<Value> read(const Data &bytes);
// Reads `bytes` with [heldAt, heldAt + held.size()) taken from `held` instead (a non-empty range
// inside `bytes`). Gives nothing, with `held` as it was, if the read had to look into that range
// other than as the one data object of exactly its bytes; the caller then reads the joined bytes.
std::optional<Result<Value>> readHolding(const Data &bytes, Data &held, size_t heldAt);
Result<Data> write(const Value &value, const WriteOptions &options);
Result<GatheredBinary> writeGathered(const Value &value, const WriteOptions &options);

} // namespace platform::plist::binary
