/*
 * Keeps waiting events and the guids of payloads already taken in, in memory for reading and in an
 * append-only log for the next start. Changes are appended as records: "e" adds an event, "d" ends
 * one and "s" notes a guid. Opening replays them in order to rebuild the same state. Records that
 * no longer matter are counted, and once they outweigh the live ones the log is rewritten with
 * only what is still needed.
 */
#include "event_store.h"

#include <foundation/files.h>
#include <foundation/log.h>

namespace tellis::daemon {

using namespace platform;

namespace {

// Identifiers of payloads taken in that are remembered, at most.
constexpr size_t kSeenKept = 20000;

// Write failures end up here and don't stop the daemon; of the writing methods, only add() also
// tells its caller.
void logFailure(const Error &error) {
    log::toSystemLog(log::Level::Error, "tellisd",
                     "cannot write the waiting traffic: " + error.localizedDescription());
}

} // namespace

// Fails only if the log can't be opened. Events without an id or service are skipped, and so are
// unknown record types.
Result<std::unique_ptr<EventStore>> EventStore::open(const std::string &folder) {
    std::vector<Value> records;
    PLATFORM_TRY_ASSIGN(auto log, AppendLog::open(folder + "/events.log", &records));
    std::unique_ptr<EventStore> store(new EventStore(std::move(log)));
    for (const auto &record : records) {
        const std::string op = record["op"].textOr();
        if (op == "e") {
            StoredEvent e;
            e.id = record["id"].asUInt64().value_or(0);
            e.service = record["service"].textOr();
            e.incoming = record["incoming"].asBool().value_or(false);
            e.bytes = record["bytes"].asUInt64().value_or(0);
            e.event = record["event"];
            if (e.id == 0 || e.service.empty())
                continue;
            // Ids continue after the highest one read, ended events included: with 3 and 7 in the
            // log and 7 ended, the next is 8.
            store->nextID_ = std::max(store->nextID_, e.id + 1);
            store->events_[e.id] = std::move(e);
        } else if (op == "d") {
            // Counts only if the event was there, as done() does, so a replay and a running store
            // agree on the number.
            if (store->events_.erase(record["id"].asUInt64().value_or(0)))
                ++store->dead_;
        } else if (op == "s") {
            store->dead_ += store->noteSeenInMemory(record["guid"].textOr());
        }
    }
    return store;
}

// Returns how many old guids were pushed out, since each leaves an "s" record in the log that is
// no longer needed. An empty or known guid changes nothing and gives 0.
size_t EventStore::noteSeenInMemory(const std::string &guid) {
    if (guid.empty() || !seen_.insert(guid).second)
        return 0;
    seenOrder_.push_back(guid);
    size_t forgotten = 0;
    while (seenOrder_.size() > kSeenKept) {
        seen_.erase(seenOrder_.front());
        seenOrder_.pop_front();
        ++forgotten;
    }
    return forgotten;
}

// The event enters memory only once it is in the log. A return of 0 means that it was not stored;
// the id it was given is not used again in this run.
uint64_t EventStore::add(const std::string &service, Value event, bool incoming, uint64_t bytes) {
    StoredEvent e{nextID_++, service, incoming, bytes, std::move(event)};
    auto written = log_->append(Value::dictionary({{"op", "e"},
                                                   {"id", Value::unsignedInteger(e.id)},
                                                   {"service", e.service},
                                                   {"incoming", e.incoming},
                                                   {"bytes", Value::unsignedInteger(e.bytes)},
                                                   {"event", e.event}}));
    if (!written.ok()) {
        logFailure(written.error());
        return 0;
    }
    uint64_t id = e.id;
    events_[id] = std::move(e);
    return id;
}

// An unknown id is ignored, so ending an event twice writes one record. If the write fails, the
// event is gone from memory but its "e" record stays, and the next start brings it back.
void EventStore::done(uint64_t id) {
    if (!events_.erase(id))
        return;
    if (auto written = log_->append(Value::dictionary({{"op", "d"}, {"id", Value::unsignedInteger(id)}}));
        !written.ok())
        logFailure(written.error());
    ++dead_;
    compactIfWorthIt();
}

// The pointer leads into the store and holds only until done() is called for that event.
const StoredEvent *EventStore::find(uint64_t id) const {
    auto it = events_.find(id);
    return it == events_.end() ? nullptr : &it->second;
}

std::vector<const StoredEvent *> EventStore::eventsOf(const std::string &service) const {
    std::vector<const StoredEvent *> out;
    for (const auto &[id, e] : events_)
        if (e.service == service)
            out.push_back(&e);
    return out;
}

std::set<std::string> EventStore::services() const {
    std::set<std::string> out;
    for (const auto &[id, e] : events_)
        out.insert(e.service);
    return out;
}

size_t EventStore::incomingCount(const std::string &service) const {
    size_t n = 0;
    // The condition adds 1 or 0, so only incoming events of this service are counted.
    for (const auto &[id, e] : events_)
        n += e.incoming && e.service == service;
    return n;
}

uint64_t EventStore::incomingBytes(const std::string &service) const {
    uint64_t n = 0;
    for (const auto &[id, e] : events_)
        if (e.incoming && e.service == service)
            n += e.bytes;
    return n;
}

void EventStore::noteSeen(const std::string &guid) {
    // Keeps a repeated guid from adding another "s" record; its place in the order of forgetting
    // stays the same.
    if (seen_.count(guid))
        return;
    dead_ += noteSeenInMemory(guid);
    if (auto written = log_->append(Value::dictionary({{"op", "s"}, {"guid", guid}})); !written.ok())
        logFailure(written.error());
    compactIfWorthIt();
}

void EventStore::compactIfWorthIt() {
    // A rewrite needs at least 4096 dead records and no fewer dead than live. With 1000 events and
    // 3000 guids, 5000 dead start one; with 1000 and 6000 it waits for 7000.
    if (dead_ < 4096 || dead_ < events_.size() + seenOrder_.size())
        return;
    std::vector<Value> records;
    // Written oldest first, so that after the next start the oldest guids are still the first to
    // be forgotten.
    for (const auto &guid : seenOrder_)
        records.push_back(Value::dictionary({{"op", "s"}, {"guid", guid}}));
    for (const auto &[id, e] : events_)
        records.push_back(Value::dictionary({{"op", "e"},
                                             {"id", Value::unsignedInteger(e.id)},
                                             {"service", e.service},
                                             {"incoming", e.incoming},
                                             {"bytes", Value::unsignedInteger(e.bytes)},
                                             {"event", e.event}}));
    // On failure the dead count stays, so the next change that counts tries again.
    if (auto rewritten = log_->rewrite(records); !rewritten.ok()) {
        logFailure(rewritten.error());
        return;
    }
    dead_ = 0;
}

} // namespace tellis::daemon
