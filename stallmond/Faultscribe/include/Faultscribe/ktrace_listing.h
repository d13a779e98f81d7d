// The readable listing of a raw trace image: one line per event with its time, delta, duration,
// name (from the codes file, else the identifier in hexadecimal), arguments, thread, CPU and the
// thread's command, in pages of 64 lines; path lookups spread over several events come out as one
// line with the whole path.
//
// Invariants: the process-wide thread tables (the thread map a capture fills and the trace's own
// thread events change, pending new threads, open calls, open path lookups) sit under one mutex;
// no event or count is read past the image's end.
#pragma once

#include <Faultscribe/trace_codes.h>

#include <cstdint>
#include <string>

namespace Faultscribe {

struct ListingOptions {
    double divisor = 24.0; // timestamp ticks per microsecond
    bool verbose = false;  // class 7 events of every subclass
};

// The listing of an image of at least the header's 20 bytes; `eventCount` gets the events it holds.
std::string listTraceImage(const uint8_t *image, size_t size, const TraceCodes &codes,
                           const ListingOptions &options, uint32_t *eventCount = nullptr);

// The thread map as captures fill it: a thread's command (at most 16 characters).
void enterThread(uint32_t thread, const std::string &command);
std::string threadCommand(uint32_t thread);
// Empties every process-wide table (tests).
void clearTraceTables();

} // namespace Faultscribe
