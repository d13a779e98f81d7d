// The system-files purge service: what the purgeable-space service's three callbacks do. Only
// urgency 4 is acted on; then the four log folders are measured, and on a purge their contents go,
// folder by folder in order, until the asked bytes are freed.
//
// Invariants:
// - Each request starts a cancel generation of its own: a stop ends the requests running when it
//   arrives (each notices it before its next folder, never in the middle of one), and a request
//   that starts later is not affected.
// - When a folder is larger than what is still missing, only items up to what is missing go (by
//   their measured sizes); a smaller one goes whole.
// - The service's own log folder is neither measured nor removed.
#pragma once

#include <dispatch/queue.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace SweeporaSystemFiles {

inline constexpr int32_t kPurgeUrgency = 4;
inline constexpr std::array<const char *, 4> kLogFolders = {
    "/var/log/", "/var/logs", "/var/mobile/Library/Logs", "/var/root/Library/Logs/"};
inline constexpr const char *kServiceQueueLabel = "SweeporaSystemFiles_q";

class PurgeService {
public:
    PurgeService();

    // The callbacks.
    int64_t purgeable(int32_t urgency);
    int64_t purge(int64_t amount, int32_t urgency);
    void cancel();

    struct Totals {
        uint64_t possible = 0; // measured
        uint64_t deleted = 0;  // freed
    };
    // Measures the folders (and purges them when `purging`, up to `amount`) for a request that began
    // in cancel generation `generation`.
    Totals clearFolders(bool purging, uint64_t amount, uint64_t generation);

    uint64_t generation() const { return cancels_.load(); }

private:
    bool cancelled(uint64_t generation) const { return cancels_.load() != generation; }

    platform::QueueRef queue_;
    std::atomic<uint64_t> cancels_{0};
};

// Registers the service's callbacks with the purgeable-space service under kServiceName; the
// registration's answer (0 when registered).
int registerWithSweepora(PurgeService &service);

} // namespace SweeporaSystemFiles
