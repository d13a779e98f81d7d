// Delivery statistics of the link to the paired device, and the marks a paired-sync daemon sets around
// the initial sync. Both need the entitlement "com.corvane.private.tellis.localpairing"; without it
// the statistics are an empty dictionary (and the daemon logs the refusal) and the marks are ignored.
#pragma once

#include <dispatch/queue.h>
#include <foundation/value.h>

#include <functional>

namespace tellis {

// Channels, by priority: 300, 200 and 100.
inline constexpr const char *kTellisUrgentMessagesStats = "urgentMessagesStats";
inline constexpr const char *kTellisDefaultMessagesStats = "defaultMessagesStats";
inline constexpr const char *kTellisSyncMessagesStats = "syncMessagesStats";
// Counters of one service on one channel, cumulative over the daemon's life and across restarts:
// payloads and bytes accepted, and those delivered to the paired device's daemon.
inline constexpr const char *kTellisStatBytes = "localDeliveryQueueStatBytes";
inline constexpr const char *kTellisStatMessageCount = "localDeliveryQueueStatMessageCount";
inline constexpr const char *kTellisStatDeliveredBytes = "localDeliveryQueueStatDeliveredBytes";
inline constexpr const char *kTellisStatDeliveredMessageCount = "localDeliveryQueueStatDeliveredMessageCount";

// Calls `completion` once on `queue` with {channel: {service: {counters}}} (an empty dictionary
// when the daemon cannot be reached or refuses).
void TellisGetDeliveryStatsWithCompletionBlock(
    platform::QueueRef queue, std::function<void(const platform::Value &statistics)> completion);

void TellisInitialLocalSyncStarted();
void TellisInitialLocalSyncCompleted(bool success);

} // namespace tellis
