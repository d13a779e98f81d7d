// A wrist peer's script, read and checked whole.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <optional>
#include <string>
#include <vector>

namespace wrist {

// One payload to send, for a rule or unsolicited. Which of body, data and path counts depends on
// the kind.
struct Answer {
    bool never = false;
    std::string kind; // "message", "data", "file"
    platform::Value body = platform::Value::dictionary();
    std::vector<std::string> echo;
    platform::Data data;
    std::string path;
    platform::Value metadata = platform::Value::dictionary();
    bool reply = false;
    // Seconds; zero still goes through the peer's queue.
    double after = 0;
    int priority = 300;
    std::string service; // unsolicited payloads only
};

struct Rule {
    // Unset matches any service, as an unset kind matches any kind.
    std::optional<std::string> service;
    std::optional<std::string> kind;
    // All of these must be in the message with equal values; further keys in the message do not
    // matter.
    platform::Value::Dictionary keys;
    Answer answer;
};

struct Script {
    std::vector<std::string> services;
    std::string record = "/var/mobile/Library/WristPeer/payloads.jsonl";
    std::vector<Rule> rules;
    std::vector<Answer> unsolicited;
};

platform::Result<Script> parseScript(const platform::Value &script);

} // namespace wrist
