// PLRSeedPortalAPI: the feedback application's client of the portal. One operation per endpoint:
// the address builders, the two login calls and the data calls that fetch and import portal
// objects, write responses and answers, and hand submission archives to the filer.
//
// Invariants:
// - The base address is chosen once, in the constructor, from the environment (0 and any unknown
//   value: production; 1 internal production; 2 staging; 3 "developmentHost"), and every address
//   passes PLRAcceptablePortalURL. Without a usable base every builder answers none and every call
//   fails through its error handler with URL-loading error -1002; nothing is sent.
// - Identifiers are 64-bit integers written in decimal.
// - Every call returns at once and ends with exactly one handler call (absent handlers are not
//   called), except where the login manager takes a code-16 reply over (boxed_request.h).
// - Fetch-and-import calls import on the managedObjectContext's queue; their handlers run there.
//   A failed import or save rolls the context back before the error handler. Login, write and
//   filer handlers run on the default session's queue.
#pragma once

#include <PlumoraData/constants.h>
#include <PlumoraData/filer_token.h>
#include <PlumoraData/http_client.h>

#include <Stratyx/context.h>

#include <foundation/url.h>
#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PLRProject;
class PLRBugForm;
class PLRFormResponse;

// The cookie lifetime of the sign-on login (8 hours).
inline constexpr int64_t PLRDSCookieLifetimeSeconds = 28800;

class PLRSeedPortalAPI {
public:
    using ProjectsHandler = std::function<void(const std::vector<std::shared_ptr<PLRProject>> &)>;
    using ProjectHandler = std::function<void(const std::shared_ptr<PLRProject> &)>;
    using BugFormHandler = std::function<void(const std::shared_ptr<PLRBugForm> &)>;
    using FormResponseHandler = std::function<void(const std::shared_ptr<PLRFormResponse> &)>;
    using FilerTokenHandler = std::function<void(const PLRFilerToken &)>;
    // The device token and the participant identifier of a sign-on login.
    using LoginHandler = std::function<void(const std::string &deviceToken, int64_t participantID)>;
    using UploadTasksHandler = std::function<void(const std::vector<platform::net::URLSessionTaskRef> &)>;

    PLRSeedPortalAPI(PLREnvironment environment,
                     std::shared_ptr<Stratyx::ManagedObjectContext> managedObjectContext);

    std::shared_ptr<PLRHTTPClient> httpClient() const { return httpClient_; }
    std::shared_ptr<PLRHTTPClient> backgroundClient() const { return backgroundClient_; }
    std::shared_ptr<Stratyx::ManagedObjectContext> managedObjectContext() const { return context_; }
    PLREnvironment environment() const { return environment_; }
    const std::optional<platform::URL> &sprantleBase() const { return sprantleBase_; }
    const std::optional<platform::URL> &seedPortalURL() const { return seedPortalURL_; }
    const std::optional<platform::URL> &feedbackURL() const { return feedbackURL_; }

    // ---- Addresses ----
    std::optional<platform::URL> loginWithDSURL() const;
    std::optional<platform::URL> loginWithTokenURL() const;
    std::optional<platform::URL> projectsURLIncludingClosed(bool includingClosed, bool includingPublic,
                                                            bool includingVelomarOnly) const;
    std::optional<platform::URL> projectDetailsURLForID(int64_t projectID) const;
    std::optional<platform::URL> bugFormURLForID(int64_t bugFormID) const;
    std::optional<platform::URL> formResponseURLForID(int64_t responseID) const;
    std::optional<platform::URL> createResponseURLForBugFormID(int64_t bugFormID) const;
    std::optional<platform::URL> formResponsePutAnswersURLForID(int64_t responseID) const;
    std::optional<platform::URL> updateAnswerURLForQuestionID(int64_t questionID, int64_t answerID) const;
    std::optional<platform::URL> formResponseUpdateURLForID(int64_t responseID, int64_t bugFormID) const;
    std::optional<platform::URL> announcementAcknowledgementURL() const;
    std::optional<platform::URL> formResponseTokenURLForID(int64_t responseID) const;
    std::optional<platform::URL> filerURL() const;

    // ---- Login ----
    // POST to login/with_ds with the sign-on token as the DS cookie (percent-encoded, not stored).
    // A reply without a "token" text or without an integer (or decimal text) "participant_id" fails
    // with PLRErrorDomain code 10.
    void seedPortalLoginWithDSCookie(const std::string &ssoToken, LoginHandler success,
                                     PLRErrorHandler error);
    // POST {"device_token": token} to login/with_token; any 2xx reply succeeds.
    void seedPortalLoginWithDeviceToken(const std::string &deviceToken, PLRDataHandler success,
                                        PLRErrorHandler error);

    // ---- Fetch and import ----
    // A reply that is not a JSON object fails with the JSON parse error kind (nothing is imported).
    void updateProjectsWithSuccess(ProjectsHandler success, PLRErrorHandler error);
    void updateProjectDetailsWithID(int64_t projectID, ProjectHandler success, PLRErrorHandler error);
    void updateBugFormWithID(int64_t bugFormID, BugFormHandler success, PLRErrorHandler error);
    void updateFormResponseWithID(int64_t responseID, FormResponseHandler success, PLRErrorHandler error);
    // Starting a response is a GET.
    void createFormResponseForBugFormID(int64_t bugFormID, FormResponseHandler success,
                                        PLRErrorHandler error);

    // ---- Writes ----
    void deleteFormResponseWithID(int64_t responseID, PLRSuccessHandler success, PLRErrorHandler error);
    void saveAnswersForFormResponseWithID(int64_t responseID, const platform::Value &answers,
                                          PLRSuccessHandler success, PLRErrorHandler error);
    void updateAnswerForQuestionID(int64_t questionID, int64_t answerID, const platform::Value &body,
                                   PLRSuccessHandler success, PLRErrorHandler error);
    void markCompleteForFormResponseWithID(int64_t responseID, int64_t bugFormID, bool withFiles,
                                           PLRSuccessHandler success, PLRErrorHandler error);
    void acknowledgeAnnouncementWithID(int64_t announcementID, PLRSuccessHandler success,
                                       PLRErrorHandler error);

    // The bodies the write calls send.
    static platform::Value completionBody(bool withFiles);
    static platform::Value acknowledgementBody(int64_t announcementID);
    static platform::Value optOutBody(bool ignoreRequired);

    // ---- Submission ----
    // A reply that is not an object, a non-zero "error_code", or a missing or empty "token" fails in
    // PLRFilerErrorDomain (code 0, or the "error_code").
    void getFilerTokenForResponseWithID(int64_t responseID, FilerTokenHandler success, PLRErrorHandler error);
    // The upload task of the background session, suspended until the caller resumes it; none when
    // there is no filer address.
    platform::net::URLSessionTaskRef beginFileUpload(const platform::URL &archiveFileURL,
                                                     const PLRFilerToken &token);
    void getOngoingUploadTasks(UploadTasksHandler handler);

    // The reply stages of the fetch-and-import calls: each takes a parsed reply, imports it on the
    // context's queue and calls one handler there (public so replies can be judged without a
    // network).
    PLRJSONHandler projectsImportHandler(ProjectsHandler success, PLRErrorHandler error) const;
    PLRJSONHandler projectImportHandler(ProjectHandler success, PLRErrorHandler error) const;
    PLRJSONHandler bugFormImportHandler(BugFormHandler success, PLRErrorHandler error) const;
    PLRJSONHandler formResponseImportHandler(FormResponseHandler success, PLRErrorHandler error) const;

    // The filer reply as a token, or the PLRFilerErrorDomain error.
    static platform::Result<PLRFilerToken> filerTokenFromReply(int64_t responseID,
                                                               const platform::Value &reply);
    // The login reply's device token and participant, or the code-10 error.
    static platform::Result<std::pair<std::string, int64_t>> loginFromReply(const platform::Value &reply);

private:
    void write(const char *method, const std::optional<platform::URL> &url,
               const std::optional<platform::Value> &body, PLRSuccessHandler success, PLRErrorHandler error);

    std::shared_ptr<Stratyx::ManagedObjectContext> context_;
    std::shared_ptr<PLRHTTPClient> httpClient_;
    std::shared_ptr<PLRHTTPClient> backgroundClient_;
    PLREnvironment environment_;
    std::optional<platform::URL> sprantleBase_;
    std::optional<platform::URL> seedPortalURL_;
    std::optional<platform::URL> feedbackURL_;
};
