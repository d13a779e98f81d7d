// PLRData: form responses (start, refresh, delete), their answers and opt-outs, and announcement
// acknowledgements.
#include <PlumoraData/announcement.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/data.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/log.h>
#include <PlumoraData/project.h>
#include <PlumoraData/seed_portal_api.h>

#include "record_access.h"

#include <foundation/clock.h>

namespace {

// Saves the record's context when the record has unsaved changes; the save error, if any.
std::optional<platform::Error> saveIfChanged(const std::shared_ptr<Stratyx::ManagedObject> &record,
                                             Stratyx::ManagedObjectContext &context) {
    // An empty result therefore means either that the save worked or that there was nothing to
    // save. The record decides whether to save, but the save itself is made on the whole context.
    if (!record->hasChanges())
        return std::nullopt;
    platform::Error error;
    if (!context.save(&error))
        return error;
    return std::nullopt;
}

// The portal's error, handed to the completion unchanged.
PLRErrorHandler failWith(const PLRData::ErrorCompletion &completion) {
    // The completion is copied into the handler so that it outlives the calling method, and an
    // empty one is tolerated.
    return [completion](const platform::Error &error) {
        if (completion)
            completion(error);
    };
}

} // namespace

// Builds one "answers" dictionary keyed by answer ID. An answer with ID 7 to question 12 is stored
// under "7" with question_id 12 and attr_name "question12_answer". It reads managed objects
// directly, so it must run on the response's context, as saveFormResponse does.
platform::Value PLRData::answersBodyForFormResponse(const PLRFormResponse &response) {
    platform::Value::Dictionary answers;
    for (const auto &answer : response.answers()) {
        auto values = answer->values();
        auto id = answer->ID();
        // An answer without values, with an empty list or without an ID is left out of the body
        // altogether, not sent as an empty entry.
        if (!values || values->empty() || !id)
            continue;
        platform::Value::Dictionary entry{{"id", platform::Value(*id)}, {"values", platform::Value(*values)}};
        if (auto questionID = answer->questionID()) {
            entry["question_id"] = platform::Value(*questionID);
            entry["attr_name"] = platform::Value("question" + std::to_string(*questionID) + "_answer");
        }
        // The "tat" key is present only when the answer has a question and that question has a
        // role.
        if (auto question = answer->question())
            if (auto role = question->role())
                entry["tat"] = platform::Value(*role);
        answers[std::to_string(*id)] = platform::Value(std::move(entry));
    }
    // A response with no usable answers still gives a body, with an empty dictionary under
    // "answers".
    return platform::Value(platform::Value::Dictionary{{"answers", platform::Value(std::move(answers))}});
}

// The portal creates the response first; the record is then looked up on the main context, linked
// to its form and project, and handed to the completion. A form without a remote ID fails before
// any request is made.
void PLRData::newFormResponseForBugForm(const std::shared_ptr<PLRBugForm> &bugForm,
                                        FormResponseCompletion completion) {
    auto bugFormID = PLRRemoteIDOnContext(bugForm);
    if (!bugFormID) {
        if (completion)
            completion(nullptr, platform::Error(PLRImportErrorDomain, PLRImportMissingIdentifierError));
        return;
    }
    auto main = mainQueueContext_;
    api()->createFormResponseForBugFormID(
        *bugFormID,
        [main, bugForm, bugFormID, completion](const std::shared_ptr<PLRFormResponse> &imported) {
            // Only the object ID crosses over to the main context, because a managed object must
            // not be used on another context's queue. The block below looks up the main context's
            // own object from it.
            Stratyx::ManagedObjectID id = imported ? imported->objectID() : Stratyx::ManagedObjectID();
            // Queued, not waited for: the main thread may itself be waiting on the private context.
            main->perform([main, id, bugForm, bugFormID, completion] {
                // An empty ID, an unknown record and a record of another type all end as null
                // here, so the one check below covers the three cases.
                auto response =
                    id ? std::dynamic_pointer_cast<PLRFormResponse>(main->objectWithID(id)) : nullptr;
                if (!response) {
                    if (completion)
                        completion(nullptr,
                                   platform::Error(PLRImportErrorDomain, PLRImportMissingIdentifierError));
                    return;
                }
                const auto caller = PLR_CALLER("-[PLRData newFormResponseForBugForm:completion:]");
                PLRLog::logDebug(caller, "Bug Form ID %@", *bugFormID);
                PLRLog::logDebug(caller, "New Form Response ID %@", response->ID().value_or(0));
                // This runs on the main queue and reads the project straight from bugForm, so the
                // form passed in has to be usable on the main context.
                response->setObject("bugForm", bugForm);
                response->setObject("project", bugForm->object("project"));
                // The starting state of a draft: not completed and at stage 0. No save is made
                // here, so the links and these values stay pending on the main context until
                // something saves it.
                response->setCompleted(false);
                response->setValue("createdAt", platform::Value(platform::Clock::now()));
                response->setLocalSubmissionStage(0);
                if (completion)
                    completion(response, std::nullopt);
            });
        },
        [completion](const platform::Error &error) {
            if (completion)
                completion(nullptr, error);
        });
}

// A full response needs only its form refreshed; a stub is fetched first and its form afterwards.
// The two paths report failure differently: the first passes the response along with the error,
// the second passes null with it.
void PLRData::refreshFormResponse(const std::shared_ptr<PLRFormResponse> &response,
                                  FormResponseCompletion completion) {
    std::optional<int64_t> id;
    bool stub = false;
    std::shared_ptr<PLRBugForm> bugForm;
    // The ID, the stub flag and the form are read in one block so that they describe the same
    // state of the response.
    if (auto context = response ? response->managedObjectContext() : nullptr)
        context->performAndWait([&] {
            id = response->ID();
            stub = response->isStub();
            bugForm = response->bugForm();
        });
    if (!stub || !id) {
        // A null response or one without a form also ends here: isStubOnContext gives false for a
        // null form, so refreshBugForm completes at once without an error.
        refreshBugForm(bugForm, [response, completion](const std::shared_ptr<PLRBugForm> &,
                                                       const std::optional<platform::Error> &error) {
            if (completion)
                completion(response, error);
        });
        return;
    }
    std::weak_ptr<PLRData> weak = weak_from_this();
    api()->updateFormResponseWithID(
        *id,
        [weak, response, completion](const std::shared_ptr<PLRFormResponse> &imported) {
            auto self = weak.lock();
            // The imported record is the private context's; its form is read there, on this queue.
            auto form = imported ? imported->bugForm() : nullptr;
            // Taken now because the error handler below needs the ID for its log line and may run
            // where the imported form must not be read.
            auto formID = form ? form->ID() : std::nullopt;
            // The response itself has been fetched by now, so the caller gets it without an error
            // even though the form step can no longer be made.
            if (!self) {
                if (completion)
                    completion(response, std::nullopt);
                return;
            }
            // The caller's completion waits for this second step. If the imported response's form
            // is already full, the step makes no request and completes straight away.
            self->refreshBugForm(
                form, [response, completion, formID](const std::shared_ptr<PLRBugForm> &,
                                                     const std::optional<platform::Error> &error) {
                    if (error) {
                        PLRLog::logDebug(PLR_CALLER("-[PLRData refreshFormResponse:completion:]"),
                                         "Error fetching Bug Form with ID=%@: %@", formID.value_or(0),
                                         error->description());
                        if (completion)
                            completion(nullptr, error);
                        return;
                    }
                    if (completion)
                        completion(response, std::nullopt);
                });
        },
        [id, completion](const platform::Error &error) {
            PLRLog::logDebug(PLR_CALLER("-[PLRData refreshFormResponse:completion:]"),
                             "Error fetching Form Response with ID=%@: %@", *id, error.description());
            if (completion)
                completion(nullptr, error);
        });
}

// The portal deletes first and the local record follows after it agrees. If the request fails, the
// local record is left as it was and the completion gets the portal's error.
void PLRData::deleteFormResponse(const std::shared_ptr<PLRFormResponse> &response,
                                 ErrorCompletion completion) {
    auto id = PLRRemoteIDOnContext(response);
    auto context = response ? response->managedObjectContext() : nullptr;
    if (!id || !context) {
        if (completion)
            completion(platform::Error(PLRImportErrorDomain, PLRImportMissingIdentifierError));
        return;
    }
    std::weak_ptr<PLRData> weak = weak_from_this();
    api()->deleteFormResponseWithID(
        *id,
        [weak, context, response, completion] {
            // The portal's reply need not arrive on the context's queue, so the deletion is queued
            // there. Capturing the context and the response keeps both alive until the block has
            // run.
            context->perform([weak, context, response, completion] {
                context->deleteObject(response);
                platform::Error error;
                bool saved = context->save(&error);
                if (completion)
                    completion(saved ? std::nullopt : std::optional(error));
                // Listeners hear of the change only after the deletion is stored, and after the
                // caller's own completion has run.
                if (auto self = weak.lock(); self && saved)
                    self->postOnOwnCenter(PLRLocalDataDidChangeNotification);
            });
        },
        failWith(completion));
}

// Sends the answers to the portal first and saves the local record once they are accepted.
// beginSubmissionForFormResponse and the resume both build on this, so a completion without an
// error means that the portal has the answers and the local save did not fail.
void PLRData::saveFormResponse(const std::shared_ptr<PLRFormResponse> &response, ErrorCompletion completion) {
    auto context = response ? response->managedObjectContext() : nullptr;
    std::optional<int64_t> id;
    platform::Value body;
    // The extracted values, the body and the ID are all taken in one block, so the request matches
    // a single state of the response.
    if (context)
        context->performAndWait([&] {
            response->updateExtractedValuesFromAnswers();
            body = answersBodyForFormResponse(*response);
            id = response->ID();
        });
    // The ID is still empty for a null response and for one without a context, so this check
    // answers those cases as well as a response that has no remote ID.
    if (!id) {
        if (completion)
            completion(platform::Error(PLRImportErrorDomain, PLRImportMissingIdentifierError));
        return;
    }
    std::weak_ptr<PLRData> weak = weak_from_this();
    api()->saveAnswersForFormResponseWithID(
        *id, body,
        [weak, context, response, completion] {
            context->perform([weak, context, response, completion] {
                if (auto error = saveIfChanged(response, *context)) {
                    // The portal has the answers; the local copy did not keep them.
                    PLRLog::logError(PLR_CALLER("-[PLRData saveFormResponse:completion:]"), "%@",
                                     error->description());
                    if (completion)
                        completion(error);
                    return;
                }
                // Posted even when there was nothing to save locally, because saveIfChanged also
                // gives an empty result then. Here listeners are told before the completion runs,
                // the reverse of deleteFormResponse.
                if (auto self = weak.lock())
                    self->postOnOwnCenter(PLRLocalDataDidChangeNotification);
                if (completion)
                    completion(std::nullopt);
            });
        },
        failWith(completion));
}

// The portal is told first and the local flag follows. An answer without a context completes
// without an error, while one that lacks its own ID or its question's ID is reported as an error,
// since the request needs both.
void PLRData::optOutAnswer(bool optOut, const std::shared_ptr<PLRAnswer> &answer,
                           ErrorCompletion completion) {
    auto context = answer ? answer->managedObjectContext() : nullptr;
    if (!context) {
        if (completion)
            completion(std::nullopt);
        return;
    }
    std::optional<int64_t> answerID, questionID;
    context->performAndWait([&] {
        answerID = answer->ID();
        questionID = answer->questionID();
    });
    if (!answerID || !questionID) {
        if (completion)
            completion(platform::Error(PLRImportErrorDomain, PLRImportMissingIdentifierError));
        return;
    }
    api()->updateAnswerForQuestionID(
        *questionID, *answerID, PLRSeedPortalAPI::optOutBody(optOut),
        [context, answer, optOut, completion] {
            context->perform([context, answer, optOut, completion] {
                // Writing the flag only when it differs keeps an unchanged answer free of pending
                // changes, so that saveIfChanged can skip the save.
                if (answer->isOptedOut() != optOut)
                    answer->setOptedOut(optOut);
                auto error = saveIfChanged(answer, *context);
                if (completion)
                    completion(error);
            });
        },
        failWith(completion));
}

// Acknowledges on the portal first, then clears the unread flag locally. If the request fails the
// announcement stays unread, so a later call can try again.
void PLRData::markAnnouncementRead(const std::shared_ptr<PLRAnnouncement> &announcement,
                                   ErrorCompletion completion) {
    auto id = PLRRemoteIDOnContext(announcement);
    auto context = announcement ? announcement->managedObjectContext() : nullptr;
    if (!id || !context) {
        if (completion)
            completion(platform::Error(PLRImportErrorDomain, PLRImportMissingIdentifierError));
        return;
    }
    std::weak_ptr<PLRData> weak = weak_from_this();
    api()->acknowledgeAnnouncementWithID(
        *id,
        [weak, context, announcement, completion] {
            context->perform([weak, context, announcement, completion] {
                if (announcement->unread())
                    announcement->setValue("unread", platform::Value(false));
                // Must be read before saveIfChanged, because a successful save clears the pending
                // changes and the question could no longer be answered.
                bool changed = announcement->hasChanges();
                auto error = saveIfChanged(announcement, *context);
                // An announcement that was already read and has no other changes raises no
                // notification, though its completion still runs without an error. A failed save
                // is not announced either.
                if (auto self = weak.lock(); self && changed && !error)
                    self->postOnOwnCenter(PLRLocalDataDidChangeNotification);
                if (completion)
                    completion(error);
            });
        },
        failWith(completion));
}
