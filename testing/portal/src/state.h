// The stand-in's shared state: fixtures, per-response state, scripts, faults and the record, all
// under one mutex; handlers on the kit's worker threads read and change it.
#pragma once

#include <testing/portal/portal_standin.h>

#include <foundation/clock.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace testing_portal {

// A scripted behaviour used for the next `remaining` matching requests.
template <typename T> struct Scripted {
    T value;
    size_t remaining = SIZE_MAX;

    // Takes one use; false when used up.
    bool take() {
        if (remaining == 0)
            return false;
        if (remaining != SIZE_MAX)
            --remaining;
        return true;
    }
};

struct ReplyOverride {
    int status = 200;
    std::string body;
};

struct PortalStandin::State {
    Options options;
    std::string spoolDirectory;
    std::unique_ptr<testing_http::Server> portal;
    std::unique_ptr<testing_http::Server> submissions;

    mutable std::mutex mutex;
    platform::ClockCondition changed;
    FixtureSet fixtures;
    std::map<int64_t, ResponseState> responses;
    std::vector<int64_t> acknowledgements;
    std::multimap<int64_t, std::string> filerTokens;
    std::set<std::string> liveSessions;
    size_t sessionLostRequests = 0;
    std::map<LoginKind, size_t> logins;
    std::map<LoginKind, size_t> loginAttempts;
    std::map<LoginKind, Scripted<LoginReply>> loginReplies;
    std::optional<Scripted<FilerReply>> filerReply;
    std::vector<std::string> tickets;
    std::map<Route, Scripted<Fault>> faults;
    std::map<Route, Scripted<ReplyOverride>> overrides;
    std::vector<std::pair<Route, RecordedRequest>> routed;
    std::vector<UploadReport> uploads;
    int submitStatus = 200;
    int64_t nextResponseID = 900001;
    int64_t nextAnswerID = 990001;
    uint64_t issued = 0; // sessions and filer tokens handed out

    // Adds the fixture responses not known yet to `responses`.
    void adoptFixtureResponses();
    // Portal listener: every request reaches this.
    testing_http::Reply handlePortal(const RecordedRequest &request);
    // Submissions listener.
    testing_http::Reply handleSubmit(const RecordedRequest &request);
};

// Helpers shared by the route and receiver files.
testing_http::Reply jsonReply(int status, const platform::Value &value);
testing_http::Reply errorsReply(int status, std::initializer_list<std::pair<int, const char *>> errors);

} // namespace testing_portal
