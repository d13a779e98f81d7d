// PLRSeedPortalAPI: the data calls (fetch and import, writes, filer token and archive upload).
#include <PlumoraData/seed_portal_api.h>

#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/json_values.h>
#include <PlumoraData/log.h>
#include <PlumoraData/project.h>

namespace {

using Context = Stratyx::ManagedObjectContext;

// Import, save and refresh on the context's queue. A failed import or save leaves nothing
// half-imported behind: the context is rolled back before the error handler.
template <typename Imported>
PLRJSONHandler
importHandler(const std::shared_ptr<Context> &context,
              std::function<platform::Result<Imported>(const platform::Value &, Context &)> import,
              std::function<void(const Imported &)> success, PLRErrorHandler error) {
    // Wraps an import function into a handler for a JSON reply. The handler holds the context by
    // shared_ptr, so the context outlives a request that is still under way.
    return [context, import = std::move(import), success = std::move(success),
            error = std::move(error)](const platform::Value &json) {
        // The block captures copies, the JSON included, so it does not depend on the reply
        // reference staying valid after the handler returns.
        context->perform([context, import, success, error, json] {
            // Shared exit for a failed import and a failed save. The rollback comes first, so an
            // error handler that looks at the context does not find the rejected records.
            auto fail = [&](const platform::Error &e) {
                context->rollback();
                if (error)
                    error(e);
            };
            auto imported = import(json, *context);
            if (!imported.ok())
                return fail(imported.error());
            // An import that changed nothing skips the save but still goes on to the refresh and
            // the success handler.
            if (context->hasChanges()) {
                platform::Error saveError;
                if (!context->save(&saveError))
                    return fail(saveError);
            }
            // Chosen at compile time: a vector has begin() and is refreshed record by record,
            // while a shared_ptr has none and is refreshed as one object.
            if constexpr (requires { imported->begin(); }) {
                for (const auto &record : *imported)
                    context->refreshObject(record);
            } else {
                context->refreshObject(*imported);
            }
            // Runs inside the same perform block, after the save, so the handler receives records
            // that are already stored. It occupies the context's queue until it returns.
            if (success)
                success(*imported);
        });
    };
}

// Common entry for the JSON fetches. A missing address goes to the error handler through the
// client's unsupported-URL failure, and no request is sent.
void fetchJSON(const std::shared_ptr<PLRHTTPClient> &client, const std::optional<platform::URL> &url,
               PLRJSONHandler onJSON, PLRErrorHandler error) {
    if (!url) {
        PLRHTTPClient::failUnsupportedURL("", std::move(error));
        return;
    }
    client->jsonForURL(*url, std::move(onJSON), std::move(error));
}

// Wraps importObject<T> in a std::function, so that the single-record handlers below can share
// importHandler and differ just in their type.
template <typename T>
std::function<platform::Result<std::shared_ptr<T>>(const platform::Value &, Context &)> objectImport() {
    return [](const platform::Value &json, Context &context) {
        return PLRManagedFeedbackObject::importObject<T>(json, context);
    };
}

} // namespace

// Handles a project list that arrives as an object with the projects as its values. The values are
// gathered into an array, because importArray takes one, and the keys are dropped: {"12": A, "15":
// B} is imported as [A, B].
PLRJSONHandler PLRSeedPortalAPI::projectsImportHandler(ProjectsHandler success, PLRErrorHandler error) const {
    using Projects = std::vector<std::shared_ptr<PLRProject>>;
    std::function<platform::Result<Projects>(const platform::Value &, Context &)> import =
        [](const platform::Value &json, Context &context) -> platform::Result<Projects> {
        // A reply that is itself an array, or any other kind of value, is reported as corrupt
        // before the import starts. importHandler then rolls back and passes the error on.
        const auto *object = json.asDictionary();
        if (!object)
            return platform::Error::make(platform::kGeneralErrorDomain,
                                         platform::kPropertyListReadCorruptError,
                                         "The projects reply is not a JSON object.");
        platform::Value::Array values;
        values.reserve(object->size());
        for (const auto &entry : *object)
            values.push_back(entry.second);
        return PLRManagedFeedbackObject::importArray<PLRProject>(platform::Value(std::move(values)), context);
    };
    return importHandler<Projects>(context_, std::move(import), std::move(success), std::move(error));
}

PLRJSONHandler PLRSeedPortalAPI::projectImportHandler(ProjectHandler success, PLRErrorHandler error) const {
    return importHandler<std::shared_ptr<PLRProject>>(context_, objectImport<PLRProject>(),
                                                      std::move(success), std::move(error));
}

PLRJSONHandler PLRSeedPortalAPI::bugFormImportHandler(BugFormHandler success, PLRErrorHandler error) const {
    return importHandler<std::shared_ptr<PLRBugForm>>(context_, objectImport<PLRBugForm>(),
                                                      std::move(success), std::move(error));
}

PLRJSONHandler PLRSeedPortalAPI::formResponseImportHandler(FormResponseHandler success,
                                                           PLRErrorHandler error) const {
    return importHandler<std::shared_ptr<PLRFormResponse>>(context_, objectImport<PLRFormResponse>(),
                                                           std::move(success), std::move(error));
}

// Asks for the list with all three filter arguments true. The error handler is passed twice: the
// import handler keeps a copy for a bad reply or a failed save, and the client gets one for a
// failed request. The other fetches below do the same.
void PLRSeedPortalAPI::updateProjectsWithSuccess(ProjectsHandler success, PLRErrorHandler error) {
    fetchJSON(httpClient_, projectsURLIncludingClosed(true, true, true),
              projectsImportHandler(std::move(success), error), error);
}

void PLRSeedPortalAPI::updateProjectDetailsWithID(int64_t projectID, ProjectHandler success,
                                                  PLRErrorHandler error) {
    fetchJSON(httpClient_, projectDetailsURLForID(projectID), projectImportHandler(std::move(success), error),
              error);
}

void PLRSeedPortalAPI::updateBugFormWithID(int64_t bugFormID, BugFormHandler success, PLRErrorHandler error) {
    fetchJSON(httpClient_, bugFormURLForID(bugFormID), bugFormImportHandler(std::move(success), error),
              error);
}

void PLRSeedPortalAPI::updateFormResponseWithID(int64_t responseID, FormResponseHandler success,
                                                PLRErrorHandler error) {
    fetchJSON(httpClient_, formResponseURLForID(responseID),
              formResponseImportHandler(std::move(success), error), error);
}

// The reply to the start address is imported like a fetched response, so success receives a
// PLRFormResponse that is already saved in the context.
void PLRSeedPortalAPI::createFormResponseForBugFormID(int64_t bugFormID, FormResponseHandler success,
                                                      PLRErrorHandler error) {
    fetchJSON(httpClient_, createResponseURLForBugFormID(bugFormID),
              formResponseImportHandler(std::move(success), error), error);
}

// Common path of the calls that change something on the server. It does not touch the managed
// object context, so the caller has to bring the local records in line once success arrives.
void PLRSeedPortalAPI::write(const char *method, const std::optional<platform::URL> &url,
                             const std::optional<platform::Value> &body, PLRSuccessHandler success,
                             PLRErrorHandler error) {
    if (!url) {
        PLRHTTPClient::failUnsupportedURL("", std::move(error));
        return;
    }
    // The reply's data is dropped; callers learn just that the request succeeded.
    PLRDataHandler onData = [success = std::move(success)](const platform::Data &) {
        if (success)
            success();
    };
    // Compared as a string_view because comparing two const char pointers would test addresses and
    // not text. The delete branch takes no body, so one passed along with "DELETE" is ignored.
    if (std::string_view(method) == "DELETE")
        httpClient_->deleteResourceAtURL(*url, std::move(onData), std::move(error));
    else
        httpClient_->performHTTPMethod(method, *url, body, PLRParameterEncodingJSON, std::move(onData),
                                       std::move(error));
}

// Uses the same address as fetching the response; only the method differs.
void PLRSeedPortalAPI::deleteFormResponseWithID(int64_t responseID, PLRSuccessHandler success,
                                                PLRErrorHandler error) {
    write("DELETE", formResponseURLForID(responseID), std::nullopt, std::move(success), std::move(error));
}

void PLRSeedPortalAPI::saveAnswersForFormResponseWithID(int64_t responseID, const platform::Value &answers,
                                                        PLRSuccessHandler success, PLRErrorHandler error) {
    write("PUT", formResponsePutAnswersURLForID(responseID), answers, std::move(success), std::move(error));
}

void PLRSeedPortalAPI::updateAnswerForQuestionID(int64_t questionID, int64_t answerID,
                                                 const platform::Value &body, PLRSuccessHandler success,
                                                 PLRErrorHandler error) {
    write("PUT", updateAnswerURLForQuestionID(questionID, answerID), body, std::move(success),
          std::move(error));
}

// Marks the response complete on the server. withFiles affects nothing but the body: see
// completionBody().
void PLRSeedPortalAPI::markCompleteForFormResponseWithID(int64_t responseID, int64_t bugFormID,
                                                         bool withFiles, PLRSuccessHandler success,
                                                         PLRErrorHandler error) {
    write("PUT", formResponseUpdateURLForID(responseID, bugFormID), completionBody(withFiles),
          std::move(success), std::move(error));
}

void PLRSeedPortalAPI::acknowledgeAnnouncementWithID(int64_t announcementID, PLRSuccessHandler success,
                                                     PLRErrorHandler error) {
    write("POST", announcementAcknowledgementURL(), acknowledgementBody(announcementID), std::move(success),
          std::move(error));
}

// With files the body is {"form_response": {"is_complete": true, "used_filer": true}}. Without
// them used_filer is left out and not sent as false.
platform::Value PLRSeedPortalAPI::completionBody(bool withFiles) {
    platform::Value response = platform::Value::dictionary({{"is_complete", platform::Value(true)}});
    // Has to happen before the return statement, which moves the inner dictionary into the outer
    // one.
    if (withFiles)
        response.asDictionary()->emplace("used_filer", platform::Value(true));
    return platform::Value::dictionary({{"form_response", std::move(response)}});
}

// The type goes along with the ID because the acknowledgements address itself does not say what is
// being acknowledged.
platform::Value PLRSeedPortalAPI::acknowledgementBody(int64_t announcementID) {
    return platform::Value::dictionary(
        {{"id", platform::Value(announcementID)}, {"type", platform::Value("Announcement")}});
}

platform::Value PLRSeedPortalAPI::optOutBody(bool ignoreRequired) {
    return platform::Value::dictionary({{"ignore_required", platform::Value(ignoreRequired)}});
}

// Reads the upload token from a reply, checking for an error before looking at the token.
// {"error_code": 3, "token": "x"} fails with code 3, while {"error_code": 0, "token": "x"}
// succeeds. A reply that is no dictionary, or has a missing or empty token, fails with code 0.
platform::Result<PLRFilerToken> PLRSeedPortalAPI::filerTokenFromReply(int64_t responseID,
                                                                      const platform::Value &reply) {
    if (!reply.isDictionary())
        return platform::Error(PLRFilerErrorDomain, 0);
    if (auto code = PLRJSONIntegerValue(reply, "error_code"); code && *code != 0)
        return platform::Error(PLRFilerErrorDomain, *code);
    auto token = PLRJSONText(reply, "token");
    if (!token || token->empty())
        return platform::Error(PLRFilerErrorDomain, 0);
    // A missing dsid is no failure: it becomes 0, and beginFileUpload() then sends "0" in its
    // header.
    return PLRFilerToken(responseID, *token, PLRJSONIntegerValue(reply, "dsid").value_or(0));
}

// Fetches the token that beginFileUpload() needs, so it has to finish first. Nothing is imported,
// so the reply is read directly in the client's callback and not on the context's queue.
void PLRSeedPortalAPI::getFilerTokenForResponseWithID(int64_t responseID, FilerTokenHandler success,
                                                      PLRErrorHandler error) {
    fetchJSON(
        httpClient_, formResponseTokenURLForID(responseID),
        [responseID, success = std::move(success), error](const platform::Value &reply) {
            auto token = filerTokenFromReply(responseID, reply);
            if (!token.ok()) {
                if (error)
                    error(token.error());
            } else if (success) {
                success(*token);
            }
        },
        error);
}

// Starts sending an archive file and returns its task. The method has no error handler, so a
// missing submission address is logged and answered with nullptr, which callers must check for.
platform::net::URLSessionTaskRef PLRSeedPortalAPI::beginFileUpload(const platform::URL &archiveFileURL,
                                                                   const PLRFilerToken &token) {
    auto url = filerURL();
    if (!url) {
        PLRLog::logError(PLR_CALLER("-[PLRSeedPortalAPI beginFileUpload:toFilerWithToken:]"),
                         "No submission address");
        return nullptr;
    }
    platform::net::URLRequest request(*url);
    request.setHTTPMethod("POST");
    // Token, person and response ID come from one PLRFilerToken, so the headers agree with each
    // other; the response ID is the one the token was requested for.
    request.setValue(token.token(), "Auth_Token");
    request.setValue(std::to_string(token.dsid()), "DS_Person_ID");
    request.setValue(std::to_string(token.formResponseID()), "Form_Response_ID");
    request.setValue("application/gzip", "Content-Type");
    return backgroundClient_->beginUploadWithRequest(std::move(request), archiveFileURL);
}

// Asks the background client, since that is where beginFileUpload() starts its tasks. Of the three
// lists it reports, the second holds the uploads and the other two are ignored.
void PLRSeedPortalAPI::getOngoingUploadTasks(UploadTasksHandler handler) {
    backgroundClient_->getOngoingTasks(
        [handler = std::move(handler)](const auto &, const auto &uploads, const auto &) {
            if (handler)
                handler(uploads);
        });
}
