// The spool of a background session under the device root: one record per task, the task's body,
// and the counter that keeps task identifiers unique across restarts.
//
// Invariants:
// - Every file is written to a temporary name and renamed, so a kill leaves the old record or the
//   new one, never part of one.
// - The counter is written before an identifier is handed out, so no identifier repeats even when
//   the program dies right after.
// - Nothing is written outside "/var/db/net/background/<identifier>/" of the device root.
#pragma once

#include <net/url_request.h>

#include <foundation/error.h>
#include <foundation/result.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::net::detail {

struct SpoolRecord {
    uint64_t identifier = 0;
    int kind = 0; // URLSessionTask::Kind
    std::string url;
    std::string method = "GET";
    HeaderFields headers;
    bool hasBody = false;
    std::string description;
    bool completed = false;
    uint64_t endedOrder = 0;
    int status = 0;
    HeaderFields responseHeaders;
    std::optional<Error> error;
    int64_t bytesSent = 0;
};

class BackgroundSpool {
public:
    static Result<std::shared_ptr<BackgroundSpool>> open(const std::string &identifier);
    // Identifiers of spools holding at least one record.
    static std::vector<std::string> pendingIdentifiers();

    Result<uint64_t> nextTaskIdentifier();
    // Stores the record and its body (hard-linked from `bodyFile` when possible, else copied, or
    // written from `bodyBytes`).
    Status add(const SpoolRecord &record, const std::optional<std::string> &bodyFile,
               const std::optional<Data> &bodyBytes);
    Status complete(uint64_t identifier, int status, const HeaderFields &headers,
                    const std::optional<Error> &error, int64_t bytesSent);
    void remove(uint64_t identifier);
    // Unfinished records first (by identifier), then finished ones in the order they ended.
    std::vector<SpoolRecord> records() const;
    std::string bodyPath(uint64_t identifier) const; // host path

private:
    explicit BackgroundSpool(std::string folder) : folder_(std::move(folder)) {}
    Result<uint64_t> bump(const std::string &name);
    Status write(const SpoolRecord &r);
    std::optional<SpoolRecord> read(uint64_t identifier) const;

    std::string folder_; // host path, ends in "/"
    mutable std::mutex mutex_;
};

} // namespace platform::net::detail
