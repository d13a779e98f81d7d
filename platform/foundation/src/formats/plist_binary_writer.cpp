// Binary property-list writer ("bplist00", format version 1.0): the flattener numbers the value's
// objects, and the file is laid out from them.
#include "plist_binary_flattener.h"

namespace platform::plist::binary {

Result<Data> write(const Value &value, const WriteOptions &options) {
    Flattener flattener(options);
    PLATFORM_TRY(flattener.add(value, 0));
    return flattener.finish();
}

Result<GatheredBinary> writeGathered(const Value &value, const WriteOptions &options) {
    Flattener flattener(options);
    PLATFORM_TRY(flattener.add(value, 0));
    GatheredBinary out;
    out.bytes = flattener.finish(&out.pieces);
    return out;
}

} // namespace platform::plist::binary
