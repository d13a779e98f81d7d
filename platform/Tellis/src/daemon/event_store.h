// What waits for the programs of each service, on disk: incoming traffic, send results and receipts,
// in the order they came, until a program has seen them; and the identifiers of payloads already
// taken in, so a payload is held at most once.
#pragma once

#include "append_log.h"

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tellis::daemon {

struct StoredEvent {
    uint64_t id = 0;
    std::string service;
    bool incoming = false;
    uint64_t bytes = 0; // what an incoming payload counts against its service's inbox
    platform::Value event;
};

class EventStore {
public:
    static platform::Result<std::unique_ptr<EventStore>> open(const std::string &folder);

    // Keeps the event; answers its identifier (0 when it could not be written, which is logged).
    uint64_t add(const std::string &service, platform::Value event, bool incoming, uint64_t bytes);
    void done(uint64_t id);
    const StoredEvent *find(uint64_t id) const;
    // The service's events in order.
    std::vector<const StoredEvent *> eventsOf(const std::string &service) const;
    std::set<std::string> services() const;

    size_t incomingCount(const std::string &service) const;
    uint64_t incomingBytes(const std::string &service) const;

    bool seen(const std::string &guid) const { return seen_.count(guid) > 0; }
    void noteSeen(const std::string &guid);

private:
    explicit EventStore(std::unique_ptr<AppendLog> log) : log_(std::move(log)) {}
    void compactIfWorthIt();
    // Answers how many older identifiers it forgot to make room.
    size_t noteSeenInMemory(const std::string &guid);

    std::unique_ptr<AppendLog> log_;
    std::map<uint64_t, StoredEvent> events_;
    uint64_t nextID_ = 1;
    size_t dead_ = 0;
    std::set<std::string> seen_;
    std::deque<std::string> seenOrder_;
};

} // namespace tellis::daemon
