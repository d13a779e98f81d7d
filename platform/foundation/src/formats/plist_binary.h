// The binary property-list format ("bplist00") on its own; plist.cpp picks it by detection or by the
// caller's choice.
#pragma once

#include <foundation/plist.h>

namespace platform::plist::binary {

inline constexpr char kMagic[] = "bplist00";
inline constexpr size_t kMagicSize = 8;

Result<Value> read(const Data &bytes);
Result<Data> write(const Value &value, const WriteOptions &options);
Result<GatheredBinary> writeGathered(const Value &value, const WriteOptions &options);

} // namespace platform::plist::binary
