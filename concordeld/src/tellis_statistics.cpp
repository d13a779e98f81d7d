/*
 * Holds byte and message counters for each service of a channel and works out how they changed
 * between two snapshots. A collection is built from a dictionary that maps service names to
 * counter dictionaries, and each usable entry becomes one statistics value stored under its name.
 * Diffing walks the newer collection, looks up each service in the older one and subtracts field
 * by field. The result is again a collection, so it can be enumerated, logged or diffed in the
 * same way.
 */
#include <concordeld/metrics.h>

#include <Tellis/delivery_stats.h>

#include <foundation/format.h>

namespace {

// A missing key, a value that isn't an integer and an integer that doesn't convert to int64_t all
// count as 0, so an incomplete dictionary still gives usable statistics.
int64_t counter(const platform::Value &counters, const char *key) {
    const platform::Value *value = counters.find(key);
    return value && value->isInteger() ? value->asInt64().value_or(0) : 0;
}

} // namespace

CNDTellisServiceStatistics
CNDTellisServiceStatistics::statisticsWithServiceName(std::string serviceName,
                                                      const platform::Value &counters) {
    CNDTellisServiceStatistics statistics;
    statistics.serviceName_ = std::move(serviceName);
    statistics.bytes = counter(counters, tellis::kTellisStatBytes);
    statistics.messageCount = counter(counters, tellis::kTellisStatMessageCount);
    statistics.deliveredBytes = counter(counters, tellis::kTellisStatDeliveredBytes);
    statistics.deliveredMessageCount = counter(counters, tellis::kTellisStatDeliveredMessageCount);
    return statistics;
}

// Computes this minus other and keeps this object's service name. A null other means there is no
// earlier snapshot, so the full counts are returned. The two service names are not compared; the
// caller has to pair them.
CNDTellisServiceStatistics
CNDTellisServiceStatistics::statisticsByDiffingStatistics(const CNDTellisServiceStatistics *other) const {
    CNDTellisServiceStatistics difference = *this;
    if (other) {
        // Wrapping subtraction: counters of a foreign dictionary may be anything.
        auto minus = [](int64_t a, int64_t b) {
            // 5 minus 8 still gives -3. The lowest int64_t minus 1 gives the highest one, where
            // signed subtraction would be undefined behaviour.
            return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
        };
        difference.bytes = minus(bytes, other->bytes);
        difference.messageCount = minus(messageCount, other->messageCount);
        difference.deliveredBytes = minus(deliveredBytes, other->deliveredBytes);
        difference.deliveredMessageCount = minus(deliveredMessageCount, other->deliveredMessageCount);
    }
    return difference;
}

std::string CNDTellisServiceStatistics::description() const {
    return platform::format("<CNDTellisServiceStatistics %p; serviceName=%@; bytes=%@; messageCount=%@; "
                            "deliveredBytes=%@; deliveredMessageCount=%@>",
                            static_cast<const void *>(this), serviceName_, bytes, messageCount,
                            deliveredBytes, deliveredMessageCount);
}

CNDTellisServiceStatisticsCollection
CNDTellisServiceStatisticsCollection::statisticsCollectionWithChannelName(std::string channelName,
                                                                          const platform::Value &services) {
    CNDTellisServiceStatisticsCollection collection;
    collection.channelName_ = std::move(channelName);
    // Anything but a dictionary gives an empty collection that still carries its channel name.
    // Entries that aren't dictionaries themselves are skipped without affecting the others.
    if (const auto *entries = services.asDictionary())
        for (const auto &[name, counters] : *entries)
            if (counters.isDictionary())
                collection.addServiceStatistics(
                    CNDTellisServiceStatistics::statisticsWithServiceName(name, counters));
    return collection;
}

// The list is built on the first call, which is thread-safe for a local static, and the reference
// stays valid until the program exits.
const std::vector<std::string> &CNDTellisServiceStatisticsCollection::knownChannelNames() {
    static const std::vector<std::string> names = {tellis::kTellisUrgentMessagesStats,
                                                   tellis::kTellisDefaultMessagesStats,
                                                   tellis::kTellisSyncMessagesStats};
    return names;
}

// The pointer leads into this collection and must not outlive it. Null means an unknown service,
// which statisticsByDiffingStatistics() takes as no earlier counts.
const CNDTellisServiceStatistics *
CNDTellisServiceStatisticsCollection::statisticsForServiceName(const std::string &name) const {
    auto found = services_.find(name);
    return found == services_.end() ? nullptr : &found->second;
}

// A second entry with the same name replaces the first; the counters are not added up. Statistics
// without a name are ignored.
void CNDTellisServiceStatisticsCollection::addServiceStatistics(
    const CNDTellisServiceStatistics &statistics) {
    if (statistics.serviceName().empty())
        return;
    services_.insert_or_assign(statistics.serviceName(), statistics);
}

// The flag is checked after each call, so the entry at which the block sets stop has already been
// handled and no later one is passed.
void CNDTellisServiceStatisticsCollection::enumerateServiceStatistics(
    const std::function<void(const CNDTellisServiceStatistics &, bool &stop)> &block) const {
    bool stop = false;
    for (const auto &[name, statistics] : services_) {
        block(statistics, stop);
        if (stop)
            return;
    }
}

// Only services in this collection appear in the result. With A at 10 and B at 4 now, and A at 7
// and C at 2 before, the result has A at 3 and B at 4, while C is left out. Unchanged services
// stay in with zeros, and the channel names are not compared.
CNDTellisServiceStatisticsCollection
CNDTellisServiceStatisticsCollection::statisticsCollectionByDiffingStatisticsCollection(
    const CNDTellisServiceStatisticsCollection &other) const {
    CNDTellisServiceStatisticsCollection difference;
    difference.channelName_ = channelName_;
    for (const auto &[name, statistics] : services_)
        difference.addServiceStatistics(
            statistics.statisticsByDiffingStatistics(other.statisticsForServiceName(name)));
    return difference;
}

std::string CNDTellisServiceStatisticsCollection::description() const {
    std::string text = platform::format("<CNDTellisServiceStatisticsCollection %p; channelName=%@;\n",
                                        static_cast<const void *>(this), channelName_);
    for (const auto &[name, statistics] : services_) {
        text.push_back('\t');
        text.append(statistics.description());
        text.append(",\n");
    }
    text.push_back('>');
    return text;
}
