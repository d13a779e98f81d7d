// The replies a host takes from an extension program. Input: a property-list body as a program would
// send it. Accepted answers keep to the limit and hold only absolute, normalised paths, and encode
// to an answer that decodes to the same items.
#include <Sondex/wire.h>

#include <foundation/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto body = platform::plist::readValue(platform::Data(data, data + size));
    if (!body.ok())
        return 0;
    (void)SDQWire::decodeValue(*body);
    (void)SDQWire::decodeInfo(*body);
    auto items = SDQWire::decodeItems(*body);
    if (!items.ok())
        return 0;
    if (items->size() > SDQWire::kMaximumItems)
        std::abort();
    for (const auto &item : *items)
        if (!SDQIsNormalisedAbsolutePath(item->devicePath()))
            std::abort();
    auto again = SDQWire::decodeItems(SDQWire::encodeItems(SDQAttachmentArrayOf(*items)));
    if (!again.ok() || again->size() != items->size())
        std::abort();
    for (size_t i = 0; i < items->size(); ++i)
        if ((*again)[i]->devicePath() != (*items)[i]->devicePath() ||
            (*again)[i]->modificationDate != (*items)[i]->modificationDate ||
            (*again)[i]->deleteOnAttach != (*items)[i]->deleteOnAttach)
            std::abort();
    return 0;
}
