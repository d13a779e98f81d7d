#include "stats.h"

#include <Tellis/constants.h>
#include <Tellis/delivery_stats.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/log.h>
#include <foundation/plist.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tellis::daemon {

using namespace platform;

const char *channelName(int priority) {
    if (priority >= TellisPriorityUrgent)
        return kTellisUrgentMessagesStats;
    if (priority >= TellisPriorityDefault)
        return kTellisDefaultMessagesStats;
    return kTellisSyncMessagesStats;
}

Stats::Stats(std::string path) : path_(std::move(path)), counters_(Value::dictionary()) {
    if (auto bytes = files::readFile(path_); bytes.ok())
        if (auto value = plist::readValue(*bytes); value.ok() && value->isDictionary())
            counters_ = *value;
    for (const char *channel :
         {kTellisUrgentMessagesStats, kTellisDefaultMessagesStats, kTellisSyncMessagesStats})
        if (!counters_[channel].isDictionary())
            counters_.set(channel, Value::dictionary());
}

void Stats::add(int priority, const std::string &service, const char *countKey, const char *bytesKey,
                uint64_t bytes) {
    Value *channel = counters_.find(channelName(priority));
    Value *entry = channel->find(service);
    if (!entry || !entry->isDictionary()) {
        channel->set(service, Value::dictionary({{kTellisStatBytes, 0},
                                                 {kTellisStatMessageCount, 0},
                                                 {kTellisStatDeliveredBytes, 0},
                                                 {kTellisStatDeliveredMessageCount, 0}}));
        entry = channel->find(service);
    }
    entry->set(countKey, (*entry)[countKey].asInt64().value_or(0) + 1);
    entry->set(bytesKey, (*entry)[bytesKey].asInt64().value_or(0) + static_cast<int64_t>(bytes));
    dirty_ = true;
}

void Stats::accepted(int priority, const std::string &service, uint64_t bytes) {
    add(priority, service, kTellisStatMessageCount, kTellisStatBytes, bytes);
}

void Stats::delivered(int priority, const std::string &service, uint64_t bytes) {
    add(priority, service, kTellisStatDeliveredMessageCount, kTellisStatDeliveredBytes, bytes);
}

void Stats::flush() {
    if (!dirty_)
        return;
    dirty_ = false;
    auto bytes = plist::write(counters_, plist::Format::Binary);
    if (!bytes.ok())
        return;
    // Replaced by a rename: a killed daemon leaves the old counters or the new ones.
    const std::string temporary = path_ + ".new";
    auto fd = device::openFile(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto from = device::hostPath(temporary);
    auto to = device::hostPath(path_);
    if (!fd.ok() || !from.ok() || !to.ok()) {
        log::toSystemLog(log::Level::Error, "tellisd", "cannot write the delivery statistics");
        return;
    }
    bool written = ::write(*fd, bytes->data(), bytes->size()) == static_cast<ssize_t>(bytes->size());
    ::close(*fd);
    if (!written || ::rename(from->c_str(), to->c_str()) != 0)
        log::toSystemLog(log::Level::Error, "tellisd", "cannot write the delivery statistics");
}

} // namespace tellis::daemon
