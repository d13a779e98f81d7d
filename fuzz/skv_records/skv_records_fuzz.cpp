#include <Skorvath/lookups.h>
#include <Skorvath/map_item.h>
#include <Skorvath/route.h>

#include <cstdlib>

namespace {

// A record that parses writes bytes that parse to a record writing the same bytes.
template <typename Record> void roundTrip(const platform::Data &bytes) {
    auto record = Record::initWithData(bytes);
    if (!record)
        return;
    const platform::Data written = record->data();
    auto again = Record::initWithData(written);
    if (!again || again->data() != written)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const platform::Data bytes(data, data + size);
    roundTrip<SKVCompanionRouteDetails>(bytes);
    roundTrip<SKVCompanionRouteStatus>(bytes);
    roundTrip<SKVMapItemStorage>(bytes);
    roundTrip<SKVMapServiceTraits>(bytes);
    return 0;
}
