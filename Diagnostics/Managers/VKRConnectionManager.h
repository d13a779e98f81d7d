// VKRConnectionManager: the one client of the diagnostics server in a process. It picks the server
// base from the preferences at every request, builds JSON requests with the fixed header fields,
// sends them through its transport, reads each reply by the envelope rules (VKRReply.h) and turns
// the asynchronous transfers into blocking exchanges that wait on the platform clock. It also holds
// the session identifier, the serial queue of the status reports, the file digest and the device
// identifier of the session request.
//
// Invariants:
// - Every asynchronous call ends in exactly one completion, on the transport's queue, never on the
//   caller's thread; a request that cannot be made (a bad custom base: the URL error -1000; a body
//   JSON cannot carry: -1002) sends nothing.
// - A blocking exchange owns its semaphore and result holder; after its wait has run out, a late
//   reply is dropped into the holder and reaches no caller.
// - The session identifier is read and written under a lock.
//
// The exchanges of the "diagnostics-client" source set (what Tolvance builds in) are the session,
// enrolment and profile; the status reports, results, result files and strings are defined by the
// "diagnostics-managers" set.
#pragma once

#include "VKRCommandResponse.h"
#include "VKRReply.h"
#include "VKRTransport.h"

#include <dispatch/queue.h>

#include <foundation/clock.h>
#include <foundation/error.h>
#include <foundation/result.h>
#include <foundation/url.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Diagnostics {

class VKRClientStatus;
class VKRResults;

// The serials of a session request in their order, each with whether it is the phone itself.
using VKRSerialMap = std::vector<std::pair<std::string, bool>>;

inline constexpr const char *kVKRDiagnosticsPlatform = "Velomar";
// How long the status exchanges wait for their reply.
inline constexpr platform::Duration kVKRStatusWait = std::chrono::seconds(20);
// How long saveLocalizationToBundleURL waits for the strings.
inline constexpr platform::Duration kVKRStringsWait = std::chrono::seconds(5);
// The longest session identifier the client accepts.
inline constexpr size_t kVKRMaximumSessionIdentifierLength = 128;

class VKRConnectionManager {
public:
    using Completion = std::function<void(const std::optional<platform::Value> &reply,
                                          const std::optional<platform::Error> &error)>;
    using UploadCompletion = std::function<void(const std::optional<platform::Error> &error)>;

    static VKRConnectionManager &sharedInstance();
    VKRConnectionManager();
    ~VKRConnectionManager();
    VKRConnectionManager(const VKRConnectionManager &) = delete;
    VKRConnectionManager &operator=(const VKRConnectionManager &) = delete;

    // ---- Preferences (synchronised and read at every call) ----
    platform::Result<platform::URL> getServerBaseURL() const;
    uint64_t getServerSelection() const;
    std::optional<std::string> getCustomServerURL() const;
    int64_t getLoggingSelection() const;

    // ---- Fixed values ----
    std::optional<std::string> getDiagnosticsVersion() const; // the running bundle's short version
    std::optional<std::string> getDiagnosticsBuild() const;
    std::string getDiagnosticsPlatform() const { return kVKRDiagnosticsPlatform; }

    // ---- Transport ----
    // A JSON POST of `body` to the base + `endpoint`; `device` tags it for cancelTasksForDeviceID.
    void sendToEndpoint(std::string_view endpoint, const platform::Value &body, Completion completion,
                        std::string device = {});
    // A built request through the transport and the reply rules. A missing request is logged and
    // nothing else happens.
    void sendRequest(std::optional<platform::net::URLRequest> request, Completion completion,
                     std::string device = {});
    // True when the envelope says success; always clears `error`.
    static bool validateResponse(const platform::Value &reply, std::optional<platform::Error> *error);
    static bool validResponseString(std::string_view text);

    // ---- Digests and identifiers ----
    // 32 lower-case hexadecimal digits of a device file's MD5, read in 65,536-byte pieces; none when
    // it cannot be opened or a read fails.
    static std::optional<std::string> getFileMD5(std::string_view path);
    // The same for a block in memory; none for missing or empty data.
    static std::optional<std::string> MD5ForQOBData(const std::optional<platform::Data> &data);
    // A new 52-character device identifier for the serial (VKRDeviceIdentifier.h), or none.
    static std::optional<std::string> uuidHashFromString(const std::optional<std::string> &serial);
    // 1 to 128 characters of [A-Za-z0-9._-]: it becomes a URL host and a header field.
    static bool isAcceptableSessionIdentifier(std::string_view identifier);

    // ---- Cancel ----
    void cancelConnection();
    // Only the exchanges made for one device (its status reports, results and result files).
    void cancelTasksForDeviceID(const std::string &deviceId);

    // ---- State ----
    std::optional<std::string> sessionIdStr() const;
    void setSessionIdStr(std::optional<std::string> identifier);
    platform::QueueRef clientStatusSerialQueue() const;
    void setClientStatusSerialQueue(platform::QueueRef queue);

    // ---- Exchanges of the client set ----
    // "session": one row per serial; true with the identifier in sessionIdStr and in `sessionId`
    // (the one this exchange got, whatever concurrent callers do). With a `wait`, a reply that has
    // not come by then is the URL error -1001 and changes nothing when it comes.
    bool sessionForSerialNumbers(const VKRSerialMap &serials, std::optional<platform::Error> *error,
                                 std::optional<std::string> *sessionId = nullptr,
                                 std::optional<platform::Duration> wait = std::nullopt);
    // "enroll": the reply's "devices" object, or none.
    std::optional<platform::Value> enrollDevices(const platform::Value &rows,
                                                 std::optional<platform::Error> *error);
    // "profile": the reply's "devices" object, or none; nothing is sent without profiles.
    std::optional<platform::Value>
    sendProfilesForDevices(const std::optional<platform::Value::Array> &profiles,
                           std::optional<platform::Error> *error);

    // ---- Exchanges of the managers set ----
    // "clientstatus", serialised on clientStatusSerialQueue, waiting at most 20 s.
    std::shared_ptr<VKRCommandResponse> sendClientStatus(const VKRClientStatus &status,
                                                         std::optional<platform::Error> *error);
    void sendUnenrollClientStatus(const VKRClientStatus &status);
    // "results": true on a successful reply.
    bool sendResultsObject(const VKRResults &results, std::optional<platform::Error> *error);
    // A raw upload of a device file to "results/<test>/data/<name>"; the completion runs once. The
    // file is deleted only after a reply successful by the envelope; a reply that confirms nothing
    // keeps it and gives VKRConnectionUploadNotConfirmedError, arguments that cannot make an upload
    // give VKRConnectionUploadNotAttemptedError and send nothing.
    void sendFilenamed(const std::string &path, const std::string &fileSequence,
                       const std::string &totalFiles, const std::optional<int64_t> &testIdentifier,
                       const std::string &dataIdentifier, const std::string &deviceId,
                       UploadCompletion completion);
    // Downloads "assets/strings" into "<bundle>/Base.lproj/Localizable.strings"; waits at most 5 s
    // (a later download still lands). `bundle` is a file URL of a device path.
    void saveLocalizationToBundleURL(const platform::URL &bundle);

    // ---- Seams (DiagnosticsManagers/testing.h) ----
    std::shared_ptr<VKRTransport> transport() const;
    // nullptr: the URL-loading transport again.
    void setTransport(std::shared_ptr<VKRTransport> transport);
    // The user's languages for "Accept-Language" (none: the device's).
    void setPreferredLanguagesForTesting(std::optional<std::vector<std::string>> languages);

private:
    std::vector<std::string> preferredLanguages() const;
    // The transport step with the reply as read (the upload needs to tell the rules apart).
    void sendRequestForReply(platform::net::URLRequest request, std::function<void(VKRReply)> completion,
                             std::string device);
    void failBeforeSending(Completion completion, platform::Error error);

    mutable std::mutex mutex_;
    std::optional<std::string> sessionIdStr_;
    platform::QueueRef clientStatusSerialQueue_;
    mutable std::shared_ptr<VKRTransport> transport_;
    std::optional<std::vector<std::string>> languages_;
};

} // namespace Diagnostics
