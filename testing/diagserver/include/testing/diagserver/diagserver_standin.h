// A loopback stand-in for the diagnostics server, for tests, tools and demos.
//
// One listener (plain http on 127.0.0.1, or TLS for the fixed https hosts) serves every route under
// both base paths, "/velomar/v1.01/" and "/r2-rqt/services/devices/v1/":
// - "session": reads the scrambled device identifiers back to serials; one session identifier per
//   phone serial while that session is open (scripted identifiers are handed out in turn);
// - "enroll": a device identifier per serial, null for a refused one; "profile": the profiles'
//   device identifiers, null for refused ones;
// - "clientstatus": per device, scripted statusResponse objects in turn (optionally keyed on the
//   reported "clientStatus"), else {"command": "None"};
// - "results": kept; "results/<test>/data/<name>": the body checked against its MD5 and size fields
//   and kept as a file;
// - "assets/<name>" with "RQT-file-MD5" in lower or upper case, wrong or missing; "assets/strings".
// Any route, or the n-th request, can be answered with another envelope, an array, an empty or
// non-JSON body or any status, or with one of testing/http's faults; refuse() closes the listener.
//
// Every exchange is recorded as a JSON line (method, path, headers in the order they came, body,
// status), in memory and optionally in a file; violations of what the client must send (a fixed
// header missing or out of order, a cookie, a wrong upload field) are collected for tests to
// assert empty.
//
// Invariants: waits end on their event or the platform clock (virtual in tests); stop() releases
// every held reply first; state is safe to read from any thread while the server runs.
#pragma once

#include <testing/http/server.h>

#include <foundation/clock.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_diagserver {

using testing_http::Fault;
using testing_http::RecordedRequest;
using testing_http::Release;
using testing_http::Reply;

inline constexpr const char *kVelomarBase = "/velomar/v1.01/";
inline constexpr const char *kDevelopmentBase = "/r2-rqt/services/devices/v1/";

enum class Route { Session, Enroll, Profile, ClientStatus, Results, ResultFile, Asset, Strings };
const char *routeName(Route route);
std::optional<Route> routeNamed(std::string_view name);

// Reply bodies for scripted answers.
Reply envelopeReply(const std::string &code, platform::Value extra = platform::Value::dictionary(),
                    int status = 200);
Reply jsonReply(const platform::Value &value, int status = 200);
Reply rawReply(std::string body, int status = 200);

enum class DigestMode { Lower, Upper, Wrong, Missing };

struct SessionRow {
    std::string identifier;            // as sent (null identifiers are empty)
    std::optional<std::string> serial; // read back from the identifier
    platform::Value row;               // the row as sent
};

struct SessionCall {
    std::vector<SessionRow> rows;
    std::optional<std::string> sessionId; // what the stand-in answered
};

struct StatusReport {
    std::string deviceId;
    platform::Value report;  // the body as sent
    platform::Value command; // the statusResponse answered
};

struct Upload {
    int64_t test = 0;
    std::string name;
    std::map<std::string, std::string> fields; // the upload's own header fields as received
    uint64_t size = 0;
    std::string md5;  // of the body received
    std::string path; // where the stand-in keeps the body
    bool matches = false;
};

class DiagserverStandin {
public:
    struct Options {
        uint16_t port = 0; // 0 picks a free port
        bool tls = false;
        std::vector<std::string> extraNames; // TLS: more names the leaf carries (fixed hosts)
        std::string base = kVelomarBase;     // the base baseURL() names
        std::string fixtures;                // a folder with "assets/" and "strings" (optional)
        std::string recordPath;              // a file the JSON lines are appended to (optional)
        // Told of each request as it reaches the stand-in, before any delay or stall is played on
        // it (on the server's thread).
        std::function<void(std::optional<Route> route, const RecordedRequest &request)> onArrival;
    };

    static std::unique_ptr<DiagserverStandin> start();
    static std::unique_ptr<DiagserverStandin> start(Options options);
    ~DiagserverStandin();
    DiagserverStandin(const DiagserverStandin &) = delete;
    DiagserverStandin &operator=(const DiagserverStandin &) = delete;
    void stop();

    // "http://127.0.0.1:<port><base>" (or https://localhost for TLS).
    std::string baseURL() const;
    std::string baseURL(const std::string &base) const;
    uint16_t port() const;
    testing_http::Server &server();

    // ---- Scripts ----
    // Reads a script (the program's --script): see diagserver-standin's usage.
    platform::Status applyScript(const platform::Value &script);
    void setSessionIdentifiers(std::vector<std::string> identifiers);
    void closeSession(const std::string &phoneSerial);
    // Every session call gets an identifier of its own (the scripted ones in turn, then generated)
    // instead of its phone's open session.
    void setSessionPerCall(bool perCall);
    void setDeviceIdentifier(const std::string &serial, std::string deviceId);
    void refuseSerial(const std::string &serial);
    void refuseDevice(const std::string &deviceId);
    // statusResponse objects for a device, answered in turn.
    void scriptStatus(const std::string &deviceId, std::vector<platform::Value> commands);
    // An answer to a device's report of one status value (used before the script in turn).
    void scriptStatusFor(const std::string &deviceId, const std::string &clientStatus,
                         platform::Value command);
    void putAsset(const std::string &name, std::string bytes, DigestMode mode = DigestMode::Lower);
    // An asset streamed from a host file (large assets); its digest is taken now.
    void putAssetFile(const std::string &name, const std::string &hostPath,
                      DigestMode mode = DigestMode::Lower);
    void setAssetDigest(const std::string &name, DigestMode mode);
    void setStrings(std::string table);

    // ---- Answers instead of the route's own ----
    void answer(Route route, Reply reply, size_t times = 1);
    void answerAlways(Route route, Reply reply);
    // The n-th request the stand-in handles (1-based, counting every route).
    void answerNth(size_t n, Reply reply);
    void fault(Route route, Fault fault, size_t times = 1);
    void faultAlways(Route route, Fault fault);
    void faultNth(size_t n, Fault fault);
    void clearAnswers();
    void refuse();
    void reopen();

    // ---- What it saw ----
    std::vector<SessionCall> sessionCalls() const;
    // The session calls as text, one line per call and one per row read back: "session <id>" (or
    // "session (none)"), then "  row <serial> platform <platform> appVersion <version>", with
    // " primaryDevice" on the row that claims it ("?" for an identifier that reads back to none).
    std::vector<std::string> sessionCallLines() const;
    std::vector<platform::Value> enrollments() const;
    std::vector<platform::Value> profiles() const;
    std::vector<StatusReport> statusReports() const;
    std::vector<platform::Value> results() const;
    std::vector<Upload> uploads() const;
    // Removes the kept upload files (large benches).
    void discardUploads();
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(Route route) const;
    std::vector<std::string> recordLines() const;
    std::vector<std::string> violations() const;
    size_t requestCount() const;
    // Until `n` exchanges were answered (and recorded), without moving time.
    bool waitForRequests(size_t n, platform::Duration timeout = platform::kForever);
    // Until `n` requests arrived (held ones too), without moving time.
    bool waitForArrivals(size_t n, platform::Duration timeout = platform::kForever);

    struct State;

private:
    explicit DiagserverStandin(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace testing_diagserver
