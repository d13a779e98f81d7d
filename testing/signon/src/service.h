// The stand-in's shared state and the steps its two endpoints are made of.
#pragma once

#include <testing/signon/codec.h>
#include <testing/signon/standin.h>

#include <foundation/clock.h>

#include <deque>
#include <map>
#include <mutex>

namespace testing_signon {

// A session handed out by authenticate: its "q" and whose it is.
struct Session {
    Account account;
};

struct Standin::State {
    Options options;
    std::unique_ptr<testing_http::Server> http;

    mutable std::mutex mutex;
    platform::ClockCondition recorded;
    std::vector<Account> accounts;
    std::vector<Application> applications;
    std::map<Endpoint, std::deque<Script>> scripts;
    std::vector<SignonRequest> record;
    std::map<std::string, Session> sessions;

    // Everything below takes the lock itself.
    testing_http::Reply answer(Endpoint endpoint, const testing_http::RecordedRequest &request);
    std::optional<Script> nextScript(Endpoint endpoint);
    std::optional<Account> findAccount(std::string_view user, std::string_view realm) const;
    bool isApplication(int64_t appID, std::string_view appIDKey) const;
    std::string issueSession(const Account &account);
    std::optional<Session> session(std::string_view q) const;
    TicketCheck check(std::string_view ticket, const platform::Value *appID, const platform::Value *appIDKey,
                      const platform::Value *user) const;
};

// What an endpoint step answers: a response dictionary (the value under "Response"), or a whole
// HTTP reply for a request it could not read.
struct Outcome {
    std::optional<platform::Value> response;
    std::optional<testing_http::Reply> reply;
    int64_t errorCode = 0;
};

Outcome authenticate(Standin::State &state, const platform::Value &request, SignonRequest &record,
                     const Script *shaper);
Outcome validate(Standin::State &state, const platform::Value &request, SignonRequest &record);

// The built-in keys are per realm: the production one serves exactly the production realm (as the
// library picks its built-in certificate); the others serve any realm.
bool keyServesRealm(KeyId key, std::string_view realm);

// {"ec": code, "em": message}
platform::Value serviceError(int64_t code, std::string_view message);
// The reply of a response dictionary: {"Response": response} as an XML property list.
testing_http::Reply plistReply(const platform::Value &root);

} // namespace testing_signon
