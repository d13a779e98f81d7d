// Shared by log.cpp and logger.cpp: writing one record to its output and handing it to the sinks.
#pragma once

#include <foundation/log.h>

namespace platform::log {

// Writes the record to its output (for the system log, also to `extraFd` when >= 0) and gives it
// to the sinks. False when the output could not be written.
bool emit(const Record &record, int extraFd = -1);

} // namespace platform::log
