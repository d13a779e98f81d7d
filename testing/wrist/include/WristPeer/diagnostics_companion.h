// DiagnosticsCompanion: the wrist side of the diagnostics relay, for tests and the session tool. It
// answers the phone's "wakeDevice", "profile", "runTest" (with "testCompleted", its results and a
// result file it writes), "sendFile" (an answer, then the file with the session in its metadata)
// and "updateUI", each on time, late, never, twice or with a wrong "TellisSession" as its
// behaviour says; it sends unsolicited messages and files, and records every message it got.
//
// Behaviour (all optional):
//   {"answers": {"<messageName>" or "updateUI:<command>": {"mode": "now"|"late"|"never"|"twice"|
//                                                          "wrongSession", "seconds": d}},
//    "profile": {...}, "tests": {"<id>": {"results": {...}, "file": {"name": N, "bytes": n}}},
//    "files": {"<name>": bytes}  (files "sendFile" may ask for besides the tests' own)}
//
// Invariants: answers go to the default paired device through the service it was given; a late
// answer waits on the platform clock; records are safe to read from any thread.
#pragma once

#include <Tellis/service.h>

#include <foundation/clock.h>
#include <foundation/value.h>

#include <memory>
#include <string>
#include <vector>

namespace wrist {

inline constexpr const char *kDiagnosticsServiceName = "com.corvane.private.tinsmel.velomardiagnostics";
// Where the companion keeps the files it sends (a device path of the wrist's root).
inline constexpr const char *kDiagnosticsFilesFolder = "/var/mobile/Library/WristDiagnostics";

class DiagnosticsCompanion {
public:
    static std::shared_ptr<DiagnosticsCompanion>
    start(std::shared_ptr<tellis::TellisService> service,
          platform::Value behaviour = platform::Value::dictionary());
    ~DiagnosticsCompanion();

    // Every message the phone sent, in order.
    std::vector<platform::Value> records() const;
    // The session of the phone's last message (empty before the first).
    std::string lastSession() const;

    // Unsolicited traffic, stamped with the phone's last session unless `session` says otherwise.
    void sendMessage(platform::Value message, const std::string *session = nullptr);
    // A file under `name` (written by the companion with `bytes` bytes), metadata {"TellisSession",
    // "fileName"}.
    void sendFile(const std::string &name, size_t bytes, const std::string *session = nullptr);

    struct State;
    explicit DiagnosticsCompanion(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

} // namespace wrist
