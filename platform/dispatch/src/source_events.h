// How the event producers (signal pipe, inotify, epoll, memory pressure) hand events to sources.
#pragma once

#include <dispatch/source.h>

namespace platform::detail {

struct SourceEvents {
    static void add(Source &source, uint64_t value) { source.post(value, Source::Merge::Add); }
    static void orIn(Source &source, uint64_t value) { source.post(value, Source::Merge::Or); }
    static void replace(Source &source, uint64_t value) { source.post(value, Source::Merge::Replace); }
};

} // namespace platform::detail
