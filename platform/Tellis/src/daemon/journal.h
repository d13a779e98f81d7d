// The payloads a daemon accepted and has not settled, on disk, so that a daemon that starts again
// reports each of them failed.
#pragma once

#include "append_log.h"

#include <foundation/result.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tellis::daemon {

struct JournalEntry {
    std::string guid;
    std::string service;
};

class Journal {
public:
    // Opens the journal and gives what an earlier daemon left unsettled (in acceptance order).
    static platform::Result<std::unique_ptr<Journal>> open(const std::string &folder,
                                                           std::vector<JournalEntry> *unsettled);
    void accepted(const std::string &guid, const std::string &service);
    void settled(const std::string &guid);

private:
    explicit Journal(std::unique_ptr<AppendLog> log) : log_(std::move(log)) {}
    std::unique_ptr<AppendLog> log_;
    std::map<std::string, std::string> open_; // guid -> service
    size_t dead_ = 0;
};

} // namespace tellis::daemon
