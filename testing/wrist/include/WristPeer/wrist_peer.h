// WristPeer: the paired wrist device's side of the messaging services, following a JSON script, for
// tests and demos on a wrist device root. It opens the script's services, answers what matches a
// rule (a dictionary, data or a file; as a reply or not; after a delay on the platform clock, or
// never), sends unsolicited payloads, and records every payload in and out as one JSON line.
//
// Script:
//   {"services": ["com.corvane.private.tinsmel.velomardiagnostics", ...],
//    "record": "/var/mobile/Library/WristPeer/payloads.jsonl",            (optional, a device path)
//    "rules": [{"match": {"service": S, "kind": "message" | "data" | "resource" | "protobuf",
//                         "keys": {key: value, ...}},                        (each part optional)
//               "answer": {"kind": "message" | "data" | "file",
//                          "body": {...}, "echo": [keys copied from the incoming message],
//                          "base64": "...", "path": device path, "metadata": {...},
//                          "reply": true, "after": seconds, "priority": 100 | 200 | 300}
//                         or "never"}],
//    "unsolicited": [{"after": seconds, "service": S, "kind": "message" | "data" | "file", ...}]}
// The first rule that matches answers; a payload no rule matches is only recorded.
//
// Invariants: a script is checked whole before anything starts (an unknown kind, a missing service,
// a rule without an answer are errors); recorded lines never hold more than the payload's own
// dictionary, data or file digest.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <memory>
#include <string>
#include <vector>

namespace wrist {

class WristPeer {
public:
    static platform::Result<std::unique_ptr<WristPeer>> fromScript(const platform::Value &script);
    // A script file by host path.
    static platform::Result<std::unique_ptr<WristPeer>> fromFile(const std::string &path);
    ~WristPeer();

    // Opens the services and schedules the unsolicited payloads.
    platform::Status start();
    // Every line recorded so far, as values.
    std::vector<platform::Value> records() const;

    struct State;

private:
    explicit WristPeer(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace wrist
