// Delivery statistics: per channel (by priority) and service, the payloads and bytes accepted and
// those delivered, cumulative over the daemon's life and kept in a file across restarts.
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <string>

namespace tellis::daemon {

const char *channelName(int priority); // "urgentMessagesStats", "defaultMessagesStats", "syncMessagesStats"

class Stats {
public:
    explicit Stats(std::string path);
    void accepted(int priority, const std::string &service, uint64_t bytes);
    void delivered(int priority, const std::string &service, uint64_t bytes);
    // {channel: {service: {the four counters}}}, every channel present.
    platform::Value snapshot() const { return counters_; }
    // Writes the counters when they changed since the last write.
    void flush();

private:
    void add(int priority, const std::string &service, const char *countKey, const char *bytesKey,
             uint64_t bytes);
    std::string path_;
    platform::Value counters_;
    bool dirty_ = false;
};

} // namespace tellis::daemon
