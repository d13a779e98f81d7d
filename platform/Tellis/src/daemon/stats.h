// Delivery statistics: per channel (by priority) and service, the payloads and bytes accepted and
// those delivered, cumulative over the daemon's life and kept across restarts. Every change is one
// record appended to a log (no file is made or replaced per payload); opening sums the log and
// starts it again from the sums.
#pragma once

#include "append_log.h"

#include <foundation/value.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tellis::daemon {

const char *channelName(int priority); // "urgentMessagesStats", "defaultMessagesStats", "syncMessagesStats"

class Stats {
public:
    explicit Stats(const std::string &folder);
    void accepted(int priority, const std::string &service, uint64_t bytes);
    void delivered(int priority, const std::string &service, uint64_t bytes);
    // {channel: {service: {the four counters}}}, every channel present.
    platform::Value snapshot() const { return counters_; }

private:
    void add(const std::string &channel, const std::string &service, bool delivered, int64_t count,
             int64_t bytes);
    std::unique_ptr<AppendLog> log_;
    platform::Value counters_;
};

} // namespace tellis::daemon
