/*
 * Keeps one process-wide atomic flag, read and set from any thread, with no ordering of other
 * memory.
 */
#include "device_root_seams.h"

#include <atomic>

namespace platform::device::detail {

namespace {

std::atomic<bool> refused{false};

} // namespace

bool openat2Refused() { return refused.load(std::memory_order_relaxed); }
void setOpenat2Refused(bool value) { refused.store(value, std::memory_order_relaxed); }

} // namespace platform::device::detail
