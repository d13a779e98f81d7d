// What the layer's own files may do to a session beyond its public interface.
#pragma once

#include <net/url_session.h>

namespace platform::net {

struct URLSession::Internal {
    // A task's completion was delivered: it leaves the unfinished list.
    static void taskEnded(URLSession &s, uint64_t identifier) { s.taskEnded(identifier); }
    // Every delegate event and completion goes through here (the session's queue, or held).
    static void deliver(URLSession &s, Block block) { s.deliver(std::move(block)); }
    static const std::shared_ptr<detail::BackgroundSpool> &spool(const URLSession &s) { return s.spool_; }
};

} // namespace platform::net
