/*
 * Counters live in a nested dictionary, channel then service, and the log repeats each change as a
 * record. The constructor feeds the old records through the same add() that live changes use, then
 * condenses them. Live changes reach memory first and the log second, and the counting goes on in
 * memory when there is no log.
 */
#include "stats.h"

#include <Tellis/constants.h>
#include <Tellis/delivery_stats.h>

#include <foundation/log.h>

#include <vector>

namespace tellis::daemon {

using namespace platform;

// The tests run from the highest threshold down, so a priority between two constants falls to the
// lower channel, and everything under the default one counts as sync.
const char *channelName(int priority) {
    if (priority >= TellisPriorityUrgent)
        return kTellisUrgentMessagesStats;
    if (priority >= TellisPriorityDefault)
        return kTellisDefaultMessagesStats;
    return kTellisSyncMessagesStats;
}

namespace {

Value record(const std::string &channel, const std::string &service, bool delivered, int64_t count,
             int64_t bytes) {
    return Value::dictionary({{"c", channel}, {"s", service}, {"d", delivered}, {"n", count}, {"b", bytes}});
}

} // namespace

Stats::Stats(const std::string &folder) : counters_(Value::dictionary()) {
    // The channels must exist before the replay, because add() ignores a channel it does not find.
    for (const char *channel :
         {kTellisUrgentMessagesStats, kTellisDefaultMessagesStats, kTellisSyncMessagesStats})
        counters_.set(channel, Value::dictionary());
    std::vector<Value> records;
    auto log = AppendLog::open(folder + "/statistics.log", &records);
    // Without a log, log_ stays null: the counters start at zero and last as long as this object,
    // and snapshot() still works.
    if (!log.ok()) {
        log::toSystemLog(log::Level::Error, "tellisd",
                         "cannot keep the delivery statistics: " + log.error().localizedDescription());
        return;
    }
    for (const auto &r : records)
        add(r["c"].textOr(), r["s"].textOr(), r["d"].asBool().value_or(false), r["n"].asInt64().value_or(0),
            r["b"].asInt64().value_or(0));
    // The log starts again from the sums.
    std::vector<Value> sums;
    // A service shrinks to two records, one for each value of "d". Three accepted payloads of 100
    // bytes with one delivered, four records before, become n 3, b 300 with "d" false and n 1, b
    // 100 with "d" true.
    for (const auto &[channel, services] : *counters_.asDictionary())
        for (const auto &[service, c] : *services.asDictionary()) {
            sums.push_back(record(channel, service, false, c[kTellisStatMessageCount].asInt64().value_or(0),
                                  c[kTellisStatBytes].asInt64().value_or(0)));
            sums.push_back(record(channel, service, true,
                                  c[kTellisStatDeliveredMessageCount].asInt64().value_or(0),
                                  c[kTellisStatDeliveredBytes].asInt64().value_or(0)));
        }
    log_ = std::move(*log);
    if (auto rewritten = log_->rewrite(sums); !rewritten.ok())
        log::toSystemLog(log::Level::Error, "tellisd", "cannot keep the delivery statistics");
}

// Changes memory alone, which is why the replay can use it without writing its records again. An
// unknown channel or an empty service is ignored.
void Stats::add(const std::string &channel, const std::string &service, bool delivered, int64_t count,
                int64_t bytes) {
    Value *services = counters_.find(channel);
    if (!services || service.empty())
        return;
    Value *entry = services->find(service);
    if (!entry || !entry->isDictionary()) {
        services->set(service, Value::dictionary({{kTellisStatBytes, 0},
                                                  {kTellisStatMessageCount, 0},
                                                  {kTellisStatDeliveredBytes, 0},
                                                  {kTellisStatDeliveredMessageCount, 0}}));
        // Looked up again because `entry` was null or pointed at the value just replaced.
        entry = services->find(service);
    }
    const char *countKey = delivered ? kTellisStatDeliveredMessageCount : kTellisStatMessageCount;
    const char *bytesKey = delivered ? kTellisStatDeliveredBytes : kTellisStatBytes;
    entry->set(countKey, (*entry)[countKey].asInt64().value_or(0) + count);
    entry->set(bytesKey, (*entry)[bytesKey].asInt64().value_or(0) + bytes);
}

// The append's result is dropped: a record that fails to be written is still counted in memory but
// will be lacking from the sums after a restart.
void Stats::accepted(int priority, const std::string &service, uint64_t bytes) {
    add(channelName(priority), service, false, 1, static_cast<int64_t>(bytes));
    if (log_)
        (void)log_->append(record(channelName(priority), service, false, 1, static_cast<int64_t>(bytes)));
}

void Stats::delivered(int priority, const std::string &service, uint64_t bytes) {
    add(channelName(priority), service, true, 1, static_cast<int64_t>(bytes));
    if (log_)
        (void)log_->append(record(channelName(priority), service, true, 1, static_cast<int64_t>(bytes)));
}

} // namespace tellis::daemon
