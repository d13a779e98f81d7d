// A loopback stand-in for the feedback portal and its submissions host, for tests and the demo.
//
// Two listeners on 127.0.0.1: the portal (login, data calls under "/feedback/sp/...", the filer token
// at "/filer/get_token") and the submissions host ("/CusSeedSub/submit?version=1"). The portal keeps
// per-response state and acknowledgements that tests read, records every request, and can be
// scripted (session loss, login and filer reply variants) and faulted per route.
//
// Invariants:
// - Every data call and the filer token need the session cookie set by a login; without a live one
//   the reply is 401 {"errors":[{"code":16,...}]}.
// - Waits end on the event they wait for (or their timeout on the platform clock); nothing sleeps.
// - stop() (and the destructor) releases every held reply first, so it never hangs.
#pragma once

#include <testing/http/server.h>
#include <testing/portal/fixtures.h>

#include <foundation/clock.h>
#include <foundation/value.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_portal {

using testing_http::Fault;
using testing_http::RecordedRequest;
using testing_http::Release;

// Every route the stand-in answers.
enum class Route {
    LoginWithDS,    // POST /feedback/sp/login/with_ds (sign-on ticket in the cookie)
    LoginWithToken, // POST /feedback/sp/login/with_token {"device_token": ...}
    Projects,       // GET  /feedback/sp/feedback/projects.json?s1=...&s2=...[&s3=...]
    ProjectDetails, // GET  /feedback/sp/feedback/projects/<id>/plr_details.json
    BugForm,        // GET  /feedback/sp/feedback/forms/<id>.json
    FormResponse,   // GET  /feedback/sp/feedback/form_responses/<id>.json
    StartResponse,  // GET  /feedback/sp/feedback/forms/<id>/form_responses/start.json
    DeleteResponse, // DELETE /feedback/sp/feedback/form_responses/<id>.json
    SaveAnswers,    // PUT  /feedback/sp/feedback/form_responses/<id>/answers.json
    UpdateAnswer,   // PUT  /feedback/sp/feedback/questions/<q>/answers/<a>.json (opt-out)
    MarkComplete,   // PUT  /feedback/sp/feedback/forms/<form>/form_responses/<id>.json
    Acknowledge,    // POST /feedback/sp/acknowledgements
    FilerToken,     // GET  /filer/get_token?Form_Response_ID=<id>
    Submit,         // POST /CusSeedSub/submit?version=1 (submissions listener)
};
const char *routeName(Route route);
// The route a request of either listener is, or none for one the stand-in does not know.
std::optional<Route> routeOf(const RecordedRequest &request);

// One exchange of either listener as it was answered.
struct Call {
    std::optional<Route> route; // none for a request no route takes
    RecordedRequest request;
    int status = 0;        // 0: the connection was cut without a reply
    std::string replyBody; // empty when the reply was streamed
};
using CallObserver = std::function<void(const Call &call)>;

enum class LoginKind { SignOn, DeviceToken };

// How a login that would succeed is answered instead (scripts for the client's reply handling).
enum class LoginReply {
    Normal,               // 200 {"token": device token, "participant_id": id} (with_ds) or {} (with_token)
    WithoutToken,         // 200 {"participant_id": id}
    NullToken,            // 200 {"token": null, "participant_id": id}
    WithoutParticipantID, // 200 {"token": device token}
    Array,                // 200 [{"token": ..., "participant_id": ...}]
    NotAParticipant,      // 403 errors [code 10]
    OutdatedVersion,      // 403 errors [code 28]
    NotAParticipantAndOutdated, // 403 errors [code 10, code 28]
};

// How the filer token route answers instead of {"error_code":0,"token":...,"dsid":...}.
enum class FilerReply {
    Normal,        // {"error_code": 0, "token": t, "dsid": participant id}
    ErrorCodeText, // {"error_code": "0", "token": t, "dsid": "<participant id>"}
    ErrorCode3,    // {"error_code": 3}
    WithoutDSID,   // {"error_code": 0, "token": t}
    WithoutToken,  // {"error_code": 0, "dsid": id}
    NotAnObject,   // ["error_code", 0]
};

struct AnswerState {
    int64_t id = 0;
    int64_t questionID = 0;
    platform::Value values;             // as last saved (null until saved)
    std::string tat;                    // "tat" of the last save
    std::string attrName;               // "attr_name" of the last save
    std::optional<bool> ignoreRequired; // the last opt-out body, if any
};

struct ResponseState {
    int64_t id = 0;
    int64_t formID = 0;
    std::string bucket;   // "draft", "pending_info" or "complete" (a started response is a draft)
    bool started = false; // made by the start route during this run
    std::map<int64_t, AnswerState> answers; // by answer id
    size_t answerSaves = 0;                 // answers bodies received
    bool isComplete = false;
    bool usedFiler = false;
    bool deleted = false;
};

struct ArchiveEntry {
    std::string name;
    uint64_t size = 0;
    std::string sha256; // lowercase hex of the entry's data
};

// What the submissions listener made of one upload.
struct UploadReport {
    std::string authToken;      // "Auth_Token" as received
    std::string dsPersonID;     // "DS_Person_ID" as received
    std::string formResponseID; // "Form_Response_ID" as received
    std::string contentType;    // "Content-Type" as received
    uint64_t bodyLength = 0;    // bytes received
    std::string sha256;         // lowercase hex of the whole body
    bool complete =
        false; // the body's length equals its Content-Length (a cut upload never reaches the receiver)
    std::vector<ArchiveEntry> entries;    // in archive order
    std::optional<std::string> fileclerk; // text of "__fileclerk.json" when present
    std::optional<int64_t> feedbackID;    // its "feedback_id"
    std::string archiveError;             // why the body could not be unpacked, empty when it could
    std::string rejection;                // why the upload was refused, empty when accepted
    int status = 0;                       // the status answered
};

class PortalStandin {
public:
    struct Options {
        uint16_t portalPort = 0;                       // 0 picks a free port
        uint16_t submissionsPort = 0;                  // 0 picks a free port
        std::optional<FixtureSet> fixtures;            // none: FixtureSet::standard()
        std::string signOnCookieName = "myztinfo-uat"; // cookie that carries the sign-on ticket
        std::string sessionCookieName = "_sp_session"; // cookie the portal sets at login
        size_t recordBodyLimit = 1 << 20; // submissions: larger bodies are kept as length and SHA-256
    };

    // Both listeners serve when this returns; throws when a chosen port cannot be bound.
    static std::unique_ptr<PortalStandin> start();
    static std::unique_ptr<PortalStandin> start(Options options);
    ~PortalStandin(); // stop()
    PortalStandin(const PortalStandin &) = delete;
    PortalStandin &operator=(const PortalStandin &) = delete;
    void stop(); // releases held replies, closes both listeners, removes spooled uploads

    // ---- Addresses ----
    std::string portalBase() const;    // "http://127.0.0.1:<p>/feedback" for "developmentHost"
    std::string seedPortalURL() const; // portalBase() + "/sp/"
    std::string hostRoot() const;      // "http://127.0.0.1:<p>/" (filer token, staging host)
    std::string
    filerTokenURL(int64_t responseID) const; // hostRoot() + "filer/get_token?Form_Response_ID=<id>"
    std::string submissionsRoot() const;     // "http://127.0.0.1:<s>/"
    std::string submitURL() const;           // submissionsRoot() + "CusSeedSub/submit?version=1"
    uint16_t portalPort() const;             // the portal listener's port
    uint16_t submissionsPort() const;        // the submissions listener's port

    // ---- Fixtures and state ----
    const Participant &participant() const; // the fixtures' participant (setFixtures may change it)
    // Replaces the served data; the state of responses it still holds, and of started ones, is kept.
    void setFixtures(FixtureSet fixtures);
    FixtureSet fixtures() const;
    // State of a response the portal knows (from the fixtures or started); none for unknown ids.
    std::optional<ResponseState> response(int64_t id) const;
    std::vector<ResponseState> responses() const;
    // Announcement ids acknowledged, in arrival order.
    std::vector<int64_t> acknowledgements() const;
    // Every filer token issued, by form-response id (several when asked several times).
    std::multimap<int64_t, std::string> issuedFilerTokens() const;

    // ---- Recorder (both listeners, in arrival order per listener) ----
    std::vector<RecordedRequest> requests() const;            // portal listener
    std::vector<RecordedRequest> requests(Route route) const; // one route (either listener)
    std::vector<RecordedRequest> submissionRequests() const;  // submissions listener
    // Sees every later exchange of both listeners, on their threads, before its reply leaves
    // (nullptr: none).
    void setCallObserver(CallObserver observer);
    // Waits until `n` requests of the route were recorded; false on timeout.
    bool waitForRequests(Route route, size_t n, platform::Duration timeout = platform::kForever);
    // Waits until `n` requests reached the portal listener.
    bool waitForRequests(size_t n, platform::Duration timeout = platform::kForever);
    // Cookies of a recorded request, by name (last one wins).
    static std::map<std::string, std::string> cookies(const RecordedRequest &request);

    // ---- Session and login scripts ----
    void expireSession();                       // every session cookie issued so far stops counting now
    void sessionLostFor(size_t n);              // the next n session-checked requests get 401 code 16
    size_t loginCount(LoginKind kind) const;    // logins answered successfully
    size_t loginAttempts(LoginKind kind) const; // login requests received
    // Answers the next `times` logins of the kind that would succeed with this reply instead.
    void setLoginReply(LoginKind kind, LoginReply reply, size_t times = SIZE_MAX);
    // Tickets the sign-on login accepts; empty (the default) accepts any non-empty ticket.
    void acceptTickets(std::vector<std::string> tickets);
    // Answers the next `times` filer-token requests with this reply.
    void setFilerReply(FilerReply reply, size_t times = SIZE_MAX);

    // ---- Faults per route (the first `times` matching requests) ----
    // Kit faults: delayed (the route acts at arrival, its reply waits for the release or the clock),
    // dropResponseBody (reset after N reply bytes) and drip answer the route; statusCode, reset and
    // stall (never reply, until stop) end the exchange without the route acting. On Submit the kit
    // plays them before the receiver, and also dropRequestBody (drop an upload after N bytes) and
    // slowRead (read the upload slowly, on the platform clock).
    void fault(Route route, Fault f, size_t times = SIZE_MAX);
    // Answers the route with this status and body instead, before the session check; the route
    // does not act.
    void overrideReply(Route route, int status, std::string body, size_t times = SIZE_MAX);
    void clearFaults();       // faults and overrides of every route
    void refusePortal();      // close the portal listener until reopenPortal()
    void reopenPortal();      // listen again on the same port
    void refuseSubmissions(); // close the submissions listener until reopenSubmissions()
    void reopenSubmissions(); // listen again on the same port

    // ---- Archive receiver ----
    void setSubmitStatus(int status);          // status of an accepted upload (default 200)
    std::vector<UploadReport> uploads() const; // every upload the receiver read, in arrival order
    // Waits until `n` uploads were reported; false on timeout.
    bool waitForUploads(size_t n, platform::Duration timeout = platform::kForever);

    struct State;

private:
    explicit PortalStandin(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace testing_portal
