// Fuzz target for delivery statistics: any property list read as the statistics dictionary gives a
// collection per known channel; a collection diffed with itself is all zeros, and diffed with an
// empty one is itself.
#include <concordeld/metrics.h>

#include <foundation/plist.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto statistics = platform::plist::readValue(platform::Data(data, data + size));
    if (!statistics.ok())
        return 0;
    const auto empty =
        CNDTellisServiceStatisticsCollection::statisticsCollectionWithChannelName("x", platform::Value());
    for (const auto &channel : CNDTellisServiceStatisticsCollection::knownChannelNames()) {
        auto collection = CNDTellisServiceStatisticsCollection::statisticsCollectionWithChannelName(
            channel, (*statistics)[channel]);
        (void)collection.description();
        collection.statisticsCollectionByDiffingStatisticsCollection(collection)
            .enumerateServiceStatistics([](const CNDTellisServiceStatistics &difference, bool &) {
                if (difference.bytes || difference.messageCount || difference.deliveredBytes ||
                    difference.deliveredMessageCount)
                    std::abort();
            });
        collection.statisticsCollectionByDiffingStatisticsCollection(empty).enumerateServiceStatistics(
            [&](const CNDTellisServiceStatistics &difference, bool &) {
                const auto *original = collection.statisticsForServiceName(difference.serviceName());
                if (!original || original->deliveredBytes != difference.deliveredBytes ||
                    original->bytes != difference.bytes)
                    std::abort();
            });
    }
    return 0;
}
