/*
 * Open payloads are held twice, in a map and in a log of "a" records for acceptances and "r"
 * records for settlements. Opening replays the log, hands what is left to the caller and rewrites
 * the log from it. Later changes go to the map first, then the log; a failed write is logged but
 * not returned, so the map can run ahead of the disk.
 */
#include "journal.h"

#include <foundation/log.h>

namespace tellis::daemon {

using namespace platform;

namespace {

void logFailure(const Error &error) {
    log::toSystemLog(log::Level::Error, "tellisd",
                     "cannot write the journal: " + error.localizedDescription());
}

} // namespace

Result<std::unique_ptr<Journal>> Journal::open(const std::string &folder,
                                               std::vector<JournalEntry> *unsettled) {
    std::vector<Value> records;
    PLATFORM_TRY_ASSIGN(auto log, AppendLog::open(folder + "/journal.log", &records));
    std::vector<JournalEntry> order;
    std::map<std::string, std::string> open;
    for (const auto &record : records) {
        const std::string guid = record["guid"].textOr();
        if (record["op"].textOr() == "a") {
            open[guid] = record["service"].textOr();
            order.push_back({guid, open[guid]});
        } else {
            open.erase(guid);
        }
    }
    // The map sorts by guid, so this list carries the order. After "a" X, "a" Y, "r" X it holds X
    // and Y while the map holds Y, and X is dropped.
    std::erase_if(order, [&](const JournalEntry &e) { return !open.count(e.guid); });
    if (unsettled)
        *unsettled = order;
    std::unique_ptr<Journal> journal(new Journal(std::move(log)));
    // The caller settles what it was given; the journal starts from what is still open.
    std::vector<Value> live;
    for (const auto &e : order)
        live.push_back(Value::dictionary({{"op", "a"}, {"guid", e.guid}, {"service", e.service}}));
    if (auto rewritten = journal->log_->rewrite(live); !rewritten.ok())
        logFailure(rewritten.error());
    journal->open_ = std::move(open);
    return journal;
}

void Journal::accepted(const std::string &guid, const std::string &service) {
    open_[guid] = service;
    if (auto written = log_->append(Value::dictionary({{"op", "a"}, {"guid", guid}, {"service", service}}));
        !written.ok())
        logFailure(written.error());
}

void Journal::settled(const std::string &guid) {
    if (!open_.erase(guid))
        return;
    if (auto written = log_->append(Value::dictionary({{"op", "r"}, {"guid", guid}})); !written.ok())
        logFailure(written.error());
    // A rewrite costs one record per open payload, so it waits for 4096 settlements and at least
    // as many as are still open: with 10000 open, 10000. A failed rewrite keeps the count, so a
    // later settlement tries again.
    if (++dead_ < 4096 || dead_ < open_.size())
        return;
    std::vector<Value> live;
    for (const auto &[g, service] : open_)
        live.push_back(Value::dictionary({{"op", "a"}, {"guid", g}, {"service", service}}));
    if (auto rewritten = log_->rewrite(live); rewritten.ok())
        dead_ = 0;
    else
        logFailure(rewritten.error());
}

} // namespace tellis::daemon
