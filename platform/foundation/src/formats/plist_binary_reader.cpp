// The plain binary property-list reader; see plist_binary_reader.h.
#include "plist_binary_reader.h"

namespace platform::plist::binary {

Result<Value> read(const Data &bytes) { return reading::Reader<false>(bytes.data(), bytes.size()).read(); }

} // namespace platform::plist::binary
