// The duty to answer a request. Shared by every copy of the request; claimed by the first reply.
// Released unclaimed, it logs "reply never sent" and counts the request as unanswered.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace platform::xpc::detail {

void noteUnansweredRequest();
void logUnansweredRequest(const std::string &context);

struct ReplyObligation {
    explicit ReplyObligation(std::string contextName) : context(std::move(contextName)) {}
    ReplyObligation(const ReplyObligation &) = delete;
    ReplyObligation &operator=(const ReplyObligation &) = delete;
    ~ReplyObligation() {
        if (!answered.load()) {
            noteUnansweredRequest();
            logUnansweredRequest(context);
        }
    }
    // True for the first caller only.
    bool claim() { return !answered.exchange(true); }

    std::atomic<bool> answered{false};
    std::string context;
};

} // namespace platform::xpc::detail
