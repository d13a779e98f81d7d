// PLRData: the submission pipeline (answers, filer token, archive, background upload, completion),
// the upload events, and resume, cancel and clean-up of uploads.
#include <PlumoraData/archive.h>
#include <PlumoraData/attachment_collector.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/data.h>
#include <PlumoraData/filer_token.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/log.h>
#include <PlumoraData/seed_portal_api.h>
#include <PlumoraData/upload_task.h>

#include "record_access.h"

#include <foundation/clock.h>
#include <foundation/files.h>
#include <foundation/path.h>
#include <net/url_session.h>

namespace {

// The dictionary the archiver writes as the token file.
platform::Value tokenDictionary(const PLRFilerToken &token) {
    // Used both for the first packing and for a rebuild in uploadAgain, so the token file has the
    // same form in each.
    return platform::Value::dictionary({{"feedback_id", platform::Value(token.formResponseID())}});
}

// Reads a relationship, so it must be called on the response's context. The result is null when
// there is no record or the linked object is of another type.
std::shared_ptr<PLRUploadTask> uploadTaskOf(const std::shared_ptr<PLRFormResponse> &response) {
    return std::dynamic_pointer_cast<PLRUploadTask>(response->object("uploadTask"));
}

// The response's upload record, made and linked when it has none (on the response's context).
std::shared_ptr<PLRUploadTask> uploadTaskMadeFor(const std::shared_ptr<PLRFormResponse> &response,
                                                 Stratyx::ManagedObjectContext &context) {
    // Reusing an existing record keeps a response at one upload record across repeated
    // submissions. Nothing is saved here; a new record and its link wait for the caller's next
    // save.
    auto record = uploadTaskOf(response);
    if (!record) {
        record =
            std::static_pointer_cast<PLRUploadTask>(context.insertNewObject(PLRUploadTask::entityName()));
        response->setObject("uploadTask", record);
    }
    return record;
}

// A failure event of a task this process cancelled: the cancel already settled the response.
bool isCancellation(const platform::Notification &notification) {
    // A notification that carries no error, or an error with another domain or code, does not
    // count as a cancellation and is handled as a real failure.
    const platform::Value *value = notification.userInfo.find(PLRNotificationErrorKey);
    auto error = value ? platform::Error::fromValue(*value) : std::nullopt;
    return error && error->is(platform::kURLErrorDomain, -999);
}

} // namespace

// The stage changes of the pipeline go through here. It waits for the context, so the stage has
// been saved, or the failure logged, before the caller's next step. A null response or one without
// a context is ignored.
void PLRData::updateFormResponse(const std::shared_ptr<PLRFormResponse> &response, PLRSubmissionStage stage) {
    auto context = response ? response->managedObjectContext() : nullptr;
    if (!context)
        return;
    context->performAndWait([&] {
        response->setLocalSubmissionStage(stage);
        // The save takes the context's other pending changes with it, and callers rely on this:
        // markFormResponseComplete sets the completed flag first and lets this call store it
        // together with the stage.
        if (!response->hasChanges())
            return;
        platform::Error error;
        if (!context->save(&error)) {
            PLRLog::logError(PLR_CALLER("-[PLRData updateFormResponse:withSubmissionStage:]"), "%@",
                             error.description());
            return;
        }
        // Reached only after a successful save. The response travels as a URI, not as a pointer,
        // so a listener can look it up on its own context.
        notificationCenter_.post(
            PLRFormResponseUploadStatusChangeNotification, this,
            platform::Value::dictionary(
                {{"formResponse", platform::Value(response->objectID().URIRepresentation())}}));
    });
}

// Runs the submission in order: point the upload record at the coming archive, send the answers,
// get a filer token, then pack and upload. Without a collector there are no files, and the saved
// answers are followed directly by the completion call.
void PLRData::beginSubmissionForFormResponse(const std::shared_ptr<PLRFormResponse> &response,
                                             const std::shared_ptr<PLRAttachmentCollector> &collector,
                                             ErrorCompletion completion) {
    auto context = response ? response->managedObjectContext() : nullptr;
    if (!context) {
        if (completion)
            completion(platform::Error(PLRImportErrorDomain, PLRImportMissingIdentifierError));
        return;
    }
    // Filled inside the block and used after it, so that the file removal does not hold up the
    // context's queue.
    std::optional<std::string> replaced;
    context->performAndWait([&] {
        response->setValue("createdAt", platform::Value(platform::Clock::now()));
        response->setRequiresAction(false);
        auto folder =
            collector && collector->submissionDir() ? collector->submissionDir()->filePath() : std::nullopt;
        // Without a folder no upload record is made. The new date and the cleared requiresAction
        // flag stay pending until a later save, such as the one in saveFormResponse.
        if (!folder)
            return;
        auto record = uploadTaskMadeFor(response, *context);
        // Read before setFileURL overwrites it. If the record pointed at archive A and the new
        // folder gives B, the files of A are removed below; if both paths are equal nothing is
        // removed, as those files belong to this submission.
        auto earlier = record->fileURL() ? record->fileURL()->filePath() : std::nullopt;
        auto archive = PLRArchive::archivePathOfFolder(*folder);
        if (earlier && *earlier != archive)
            replaced = earlier;
        record->setFileURL(platform::URL::fileURL(archive));
        // An empty identifier marks an upload that has not started.
        // resumeBackgroundUploadOfFormResponse relies on this to decide whether the answers must
        // be sent again.
        record->setValue("taskIdentifier", std::nullopt);
        platform::Error error;
        // Saved before any request, so a run that ends early leaves a record from which the files
        // can be found. A failed save is logged and the submission goes on.
        if (!context->save(&error))
            PLRLog::logError(
                PLR_CALLER("-[PLRData beginSubmissionForFormResponse:withCollector:completion:]"),
                "Failed to save when creating UploadTask: %@", error.description());
    });
    // An earlier submission of this response that never started its upload left its files: this
    // one, from a new folder, takes their place.
    if (replaced) {
        // Each path is checked first because any of the three may be absent, for example when
        // packing had not begun. The result of the removal is ignored: a leftover file must not
        // stop the new submission.
        for (const auto &path :
             {*replaced, PLRArchive::partialPath(*replaced), PLRArchive::folderOfArchive(*replaced)})
            if (platform::files::attributesOfLink(path).ok())
                (void)platform::files::removeItem(path);
    }
    std::weak_ptr<PLRData> weak = weak_from_this();
    saveFormResponse(
        response, [weak, response, collector, completion](const std::optional<platform::Error> &error) {
            auto self = weak.lock();
            if (!self)
                return;
            if (error) {
                PLRLog::logError(
                    PLR_CALLER("-[PLRData beginSubmissionForFormResponse:withCollector:completion:]"),
                    "saveResponse failed with %@", error->description());
                // The failed stage is set before the completion runs, so a caller that looks at
                // the response from there finds it already failed.
                self->updateFormResponse(response, PLRSubmissionStageFailed);
                if (completion)
                    completion(error);
                return;
            }
            // No collector means no files, so the token, archive and upload steps are skipped and
            // the portal is told that the response is complete without files.
            if (!collector) {
                self->markFormResponseComplete(response, false, completion);
                return;
            }
            auto id = PLRRemoteIDOnContext(response);
            // saveFormResponse does not succeed without a remote ID, so the 0 is a fallback and
            // not an expected value.
            self->api()->getFilerTokenForResponseWithID(
                id.value_or(0),
                [weak, response, collector, completion](const PLRFilerToken &token) {
                    if (auto data = weak.lock())
                        data->archiveAndUpload(response, collector, token, completion);
                },
                [weak, response, completion](const platform::Error &tokenError) {
                    // The stage can be set only while PLRData exists, but the caller gets the
                    // token error either way.
                    if (auto data = weak.lock())
                        data->updateFormResponse(response, PLRSubmissionStageFailed);
                    if (completion)
                        completion(tokenError);
                });
        });
}

void PLRData::archiveAndUpload(const std::shared_ptr<PLRFormResponse> &response,
                               const std::shared_ptr<PLRAttachmentCollector> &collector,
                               const PLRFilerToken &token, const ErrorCompletion &completion) {
    // Recorded before packing: a run that ends while it packs leaves the response in the outbox,
    // where the resume packs it again.
    updateFormResponse(response, PLRSubmissionStageArchived);
    auto archive = collector->archivesubmissionDirectoryWithFilerToken(tokenDictionary(token));
    if (!archive.ok()) {
        // The folder stays; the record points at the archive a resume will rebuild from it.
        if (auto folder = collector->submissionDir()) {
            auto path = folder->filePath().value_or("");
            auto intended = platform::URL::fileURL(PLRArchive::archivePathOfFolder(path));
            auto context = response->managedObjectContext();
            // The new URL is only pending after this block. The updateFormResponse call that
            // follows saves the context and stores it with the failed stage, so the two must stay
            // in this order.
            context->performAndWait([&] { uploadTaskMadeFor(response, *context)->setFileURL(intended); });
        }
        updateFormResponse(response, PLRSubmissionStageFailed);
        if (completion)
            completion(archive.error());
        return;
    }
    // An empty error below means that the archive was packed and handed on, not that it has been
    // uploaded. How the upload goes shows in the response's stage and in the upload notifications.
    beginBackgroundUploadForFormResponse(response, *archive, token);
    if (completion)
        completion(std::nullopt);
}

// Points the record at the packed file, stores it, and only then starts the transfer. Without a
// file or a context it returns without touching the stage.
void PLRData::beginBackgroundUploadForFormResponse(const std::shared_ptr<PLRFormResponse> &response,
                                                   const std::optional<platform::URL> &fileURL,
                                                   const PLRFilerToken &token) {
    auto context = response ? response->managedObjectContext() : nullptr;
    if (!fileURL || !context)
        return;
    std::shared_ptr<PLRUploadTask> record;
    context->performAndWait([&] {
        record = uploadTaskMadeFor(response, *context);
        record->setFileURL(*fileURL);
        // Any identifier from an earlier task is dropped, so events of that task can no longer be
        // matched to this record once the change is stored.
        record->setValue("taskIdentifier", std::nullopt);
    });
    // Saves the record with the stage (a failed save is logged there and the stage stays in memory).
    updateFormResponse(response, PLRSubmissionStageArchived);
    // updateFormResponse saves only if the response itself has changes. Here archiveAndUpload has
    // already set the same stage, while the new URL and the cleared identifier belong to the
    // record, so this second check catches what the first may have passed over.
    context->performAndWait([&] {
        platform::Error error;
        if (context->hasChanges() && !context->save(&error))
            PLRLog::logError(
                PLR_CALLER("-[PLRData beginBackgroundUploadForFormResponse:withFile:withToken:]"),
                "Failed to save when creating UploadTask: %@", error.description());
    });
    startUploadTask(response, record, *fileURL, token);
}

// Gives true once a task exists and has been resumed. If no task can be made the response is
// marked failed and false is returned; the record and its files stay for another attempt.
bool PLRData::startUploadTask(const std::shared_ptr<PLRFormResponse> &response,
                              const std::shared_ptr<PLRUploadTask> &record, const platform::URL &fileURL,
                              const PLRFilerToken &token) {
    auto task = api()->beginFileUpload(fileURL, token);
    if (!task) {
        updateFormResponse(response, PLRSubmissionStageFailed);
        return false;
    }
    auto context = record->managedObjectContext();
    context->performAndWait([&] {
        record->setValue("taskIdentifier", platform::Value(static_cast<int64_t>(task->taskIdentifier())));
        // The counters start again with each task, so progress of a repeated upload does not carry
        // on from the bytes of the one before.
        record->setValue("bytesUploaded", platform::Value(int64_t(0)));
        record->setValue("bytesToUpload", platform::Value(task->countOfBytesExpectedToSend()));
        platform::Error error;
        if (!context->save(&error))
            PLRLog::logError(
                PLR_CALLER("-[PLRData beginBackgroundUploadForFormResponse:withFile:withToken:]"),
                "Failed to save when creating UploadTask: %@", error.description());
    });
    updateFormResponse(response, PLRSubmissionStageUploading);
    // The task starts last because its events are matched to the record through the stored
    // identifier. An event arriving before that save would find no record and be dropped.
    task->resume();
    return true;
}

// Tells the portal that the response is finished. Submissions without files, finished uploads, the
// clean-up sweep and the resume all come here, possibly at the same time for one response, so
// calls for the same response are joined into one request.
void PLRData::markFormResponseComplete(const std::shared_ptr<PLRFormResponse> &response, bool withFiles,
                                       ErrorCompletion completion) {
    auto context = response ? response->managedObjectContext() : nullptr;
    std::optional<int64_t> id, bugFormID;
    Stratyx::ManagedObjectID key;
    if (context)
        context->performAndWait([&] {
            id = response->ID();
            // The object ID is used as the key because it names the record itself: callers holding
            // objects of the main and of the private context for one response meet in the same
            // entry.
            key = response->objectID();
            if (auto form = response->bugForm())
                bugFormID = form->ID();
        });
    if (!id) {
        if (completion)
            completion(platform::Error(PLRImportErrorDomain, PLRImportMissingIdentifierError));
        return;
    }
    {
        std::lock_guard lock(completionsMutex_);
        // The second value is true only for the caller that created the entry. If A and then B ask
        // for the same response, A sends the request, B adds its completion and returns, and the
        // one reply answers both.
        auto [waiting, first] = completionsInFlight_.try_emplace(key);
        waiting->second.push_back(std::move(completion));
        if (!first)
            return; // the call in flight answers this caller too
    }
    std::weak_ptr<PLRData> weak = weak_from_this();
    // Takes the list out and erases the entry under the lock, but leaves calling the completions
    // to the reply handlers. A completion that starts another call for the same response therefore
    // does not meet a held completionsMutex_. If PLRData has gone, the list is empty.
    auto takeWaiting = [weak, key] {
        std::vector<ErrorCompletion> waiting;
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->completionsMutex_);
            auto it = self->completionsInFlight_.find(key);
            if (it != self->completionsInFlight_.end()) {
                waiting = std::move(it->second);
                self->completionsInFlight_.erase(it);
            }
        }
        return waiting;
    };
    api()->markCompleteForFormResponseWithID(
        *id, bugFormID.value_or(0), withFiles,
        [weak, context, response, takeWaiting] {
            auto self = weak.lock();
            if (!self)
                return;
            // The call leaves the in-flight table before its stage is shown, so that a caller who
            // acts on the new stage starts a call of its own instead of joining this one.
            auto waitingCallers = takeWaiting();
            std::shared_ptr<PLRUploadTask> record;
            // The completed flag is only set here; updateFormResponse below saves it with the
            // cleared stage. The upload record is picked up in the same block for the deletion at
            // the end.
            context->performAndWait([&] {
                response->setCompleted(true);
                record = uploadTaskOf(response);
            });
            self->updateFormResponse(response, PLRSubmissionStageNone);
            self->postOnOwnCenter(PLRLocalDataDidChangeNotification);
            for (const auto &waiting : waitingCallers)
                if (waiting)
                    waiting(std::nullopt);
            // The files are removed only after the portal has confirmed the completion, since
            // until then a resume might need them. A response without files has a null record, for
            // which this call returns at once.
            self->deleteUploadForTask(record);
        },
        [weak, response, takeWaiting](const platform::Error &error) {
            auto waitingCallers = takeWaiting();
            // This stage tells the resume that the upload itself is done, so it repeats the
            // completion call alone. The upload record and its files are left in place.
            if (auto self = weak.lock())
                self->updateFormResponse(response, PLRSubmissionStageCompletionFailed);
            for (const auto &waiting : waitingCallers)
                if (waiting)
                    waiting(error);
        });
}

void PLRData::deleteUploadForTask(const std::shared_ptr<PLRUploadTask> &uploadTask,
                                  ErrorCompletion completion) {
    auto context = uploadTask ? uploadTask->managedObjectContext() : nullptr;
    if (!context)
        return;
    // The files go first and the record last, on the record's context. The completion also runs
    // there.
    context->perform([context, uploadTask, completion] {
        std::optional<platform::Error> error;
        auto url = uploadTask->fileURL();
        if (auto archive = url ? url->filePath() : std::nullopt) {
            if (platform::files::attributesOfLink(PLRArchive::partialPath(*archive)).ok())
                (void)platform::files::removeItem(PLRArchive::partialPath(*archive));
            // Both removals are tried even if the first one fails, and an error from the folder is
            // reported ahead of one from the archive.
            auto archiveRemoved = platform::files::removeItem(*archive);
            auto folderRemoved = platform::files::removeItem(PLRArchive::folderOfArchive(*archive));
            if (!folderRemoved.ok())
                error = folderRemoved.error();
            else if (!archiveRemoved.ok())
                error = archiveRemoved.error();
        }
        // After a failed removal the record stays, since it is what still points at the files left
        // behind. A record without a file path has nothing to remove and is simply deleted.
        if (!error) {
            context->deleteObject(uploadTask);
            platform::Error saveError;
            if (!context->save(&saveError))
                error = saveError;
        }
        if (completion)
            completion(error);
    });
}

// Covers stages 1 to 3, a narrower range than the 1 to 5 that isInFlight protects from the purge.
// The responses belong to the private context and must be read on its queue. A failed fetch gives
// an empty list.
std::vector<std::shared_ptr<PLRFormResponse>> PLRData::formResponsesBeingUploaded() {
    std::vector<std::shared_ptr<PLRFormResponse>> responses;
    privateQueueContext_->performAndWait([&] {
        Stratyx::FetchRequest request(PLRFormResponse::entityName());
        request.predicate =
            Stratyx::in("localSubmissionStage", {platform::Value(int64_t(1)), platform::Value(int64_t(2)),
                                                 platform::Value(int64_t(3))});
        if (auto found = privateQueueContext_->executeFetchRequest(request); found.ok())
            responses = PLRObjectsAs<PLRFormResponse>(*found);
    });
    return responses;
}

// Picks up uploads that finished while nobody could be logged in: uploadTaskDidComplete parks them
// at this stage, and refreshProjects starts this sweep after a successful fetch that returned
// projects.
void PLRData::cleanUpFormResponsesReadyToComplete() {
    auto context = privateQueueContext_;
    std::weak_ptr<PLRData> weak = weak_from_this();
    context->perform([context, weak] {
        auto self = weak.lock();
        if (!self)
            return;
        Stratyx::FetchRequest request(PLRFormResponse::entityName());
        request.predicate =
            Stratyx::eq("localSubmissionStage", platform::Value(int64_t(PLRSubmissionStageAwaitingLogin)));
        auto found = context->executeFetchRequest(request);
        if (!found.ok())
            return;
        // The flag is true because a response reaches this stage after its files were uploaded. If
        // a completion for it is already in flight, markFormResponseComplete joins that one and
        // sends no second request.
        for (const auto &response : PLRObjectsAs<PLRFormResponse>(*found))
            self->markFormResponseComplete(response, true);
    });
}

// Chooses the shortest way forward from the stage and the upload record: the completion call
// alone, the answers and then the completion, or a new upload, with the answers sent first if no
// upload had started. The completion gets false when nothing could be restarted.
void PLRData::resumeBackgroundUploadOfFormResponse(const std::shared_ptr<PLRFormResponse> &response,
                                                   std::function<void(bool)> completion) {
    auto context = response ? response->managedObjectContext() : nullptr;
    std::shared_ptr<PLRUploadTask> record;
    std::optional<std::string> archive;
    std::optional<int64_t> id;
    PLRSubmissionStage stage = PLRSubmissionStageNone;
    bool uploadStarted = false;
    if (context)
        context->performAndWait([&] {
            id = response->ID();
            stage = response->localSubmissionStage();
            record = uploadTaskOf(response);
            auto url = record ? record->fileURL() : std::nullopt;
            archive = url ? url->filePath() : std::nullopt;
            // startUploadTask stores the identifier, so its presence shows that a transfer was
            // started at least once for the current archive.
            uploadStarted = record && record->integerValue("taskIdentifier").has_value();
        });
    auto answer = [completion](bool restarted) {
        if (completion)
            completion(restarted);
    };
    // Turns an error completion into the yes or no that this method's caller expects: no error
    // becomes true.
    auto answerWhenDone = [answer](const std::optional<platform::Error> &error) { answer(!error); };
    const auto caller = PLR_CALLER("-[PLRData resumeBackgroundUploadOfFormResponse:completion:]");
    if (id && stage == PLRSubmissionStageCompletionFailed) {
        // The host holds the archive already: only the completion goes again.
        markFormResponseComplete(response, record != nullptr, answerWhenDone);
        return;
    }
    std::weak_ptr<PLRData> weak = weak_from_this();
    // Must be tested before the archive check below. A submission without files has no record and
    // would otherwise be turned away as having no archive.
    if (id && !record && stage == PLRSubmissionStageFailed) {
        // A submission without files whose answers did not go through.
        saveFormResponse(response, [weak, response, answer, answerWhenDone](const auto &error) {
            auto self = weak.lock();
            if (!self || error) {
                answer(false);
                return;
            }
            self->markFormResponseComplete(response, false, answerWhenDone);
        });
        return;
    }
    // Either one is enough to go on: a complete archive can be uploaded as it is, and the folder
    // can be packed again if the archive is missing or broken.
    const bool folderThere = archive && platform::files::isFolder(PLRArchive::folderOfArchive(*archive));
    const bool archiveThere = archive && platform::files::exists(*archive);
    if (!id || !record || (!archiveThere && !folderThere)) {
        PLRLog::logError(caller, "No archive to resume for form response %@", id.value_or(0));
        answer(false);
        return;
    }
    // In beginSubmissionForFormResponse an upload starts only after the answers have been saved on
    // the portal, so an upload that had started needs just its transfer repeated.
    if (uploadStarted) {
        uploadAgain(response, record, *archive, completion);
        return;
    }
    // The upload never started: the answers may not have reached the portal either. Sending them
    // again replaces what the portal holds for the same answers.
    saveFormResponse(response, [weak, response, record, archive = *archive, answer,
                                completion](const std::optional<platform::Error> &error) {
        auto self = weak.lock();
        if (!self)
            return;
        if (error) {
            self->updateFormResponse(response, PLRSubmissionStageFailed);
            answer(false);
            return;
        }
        self->uploadAgain(response, record, archive, completion);
    });
}

// Fetches a new filer token for each attempt, reuses the archive if it is complete and packs the
// folder again if it is not, then starts a new task. The answer is true only if that task was
// started.
void PLRData::uploadAgain(const std::shared_ptr<PLRFormResponse> &response,
                          const std::shared_ptr<PLRUploadTask> &record, const std::string &archive,
                          std::function<void(bool)> completion) {
    std::optional<int64_t> id = PLRRemoteIDOnContext(response);
    std::weak_ptr<PLRData> weak = weak_from_this();
    auto answer = [completion](bool restarted) {
        if (completion)
            completion(restarted);
    };
    api()->getFilerTokenForResponseWithID(
        id.value_or(0),
        [weak, response, record, archive, answer](const PLRFilerToken &token) {
            auto self = weak.lock();
            if (!self)
                return;
            // A file cut short by an ended run, or refused by its host as broken, is packed anew.
            if (!PLRArchive::isCompleteArchive(archive)) {
                // With neither a complete archive nor its folder there is nothing to upload, so
                // the response is marked failed instead of being left at its earlier stage.
                if (!platform::files::isFolder(PLRArchive::folderOfArchive(archive))) {
                    PLRLog::logError(
                        PLR_CALLER("-[PLRData resumeBackgroundUploadOfFormResponse:completion:]"),
                        "No archive to resume for form response %@", token.formResponseID());
                    self->updateFormResponse(response, PLRSubmissionStageFailed);
                    answer(false);
                    return;
                }
                // Recorded before packing for the same reason as in archiveAndUpload: a run that
                // ends during the rebuild leaves the response where it can be resumed.
                self->updateFormResponse(response, PLRSubmissionStageArchived);
                auto folder = platform::URL::fileURL(PLRArchive::folderOfArchive(archive), true);
                // Packs into the directory that holds the old archive, because the upload below
                // uses the path already stored in the record.
                auto rebuilt = PLRAttachmentCollector::copyPath(
                    folder, platform::URL::fileURL(platform::deletingLastPathComponent(archive), true), true,
                    tokenDictionary(token));
                if (!rebuilt.ok()) {
                    self->updateFormResponse(response, PLRSubmissionStageFailed);
                    answer(false);
                    return;
                }
            }
            // startUploadTask writes the new task's identifier over the old one, so from then on
            // the record follows the new task's events.
            answer(self->startUploadTask(response, record, platform::URL::fileURL(archive), token));
        },
        [weak, response, answer](const platform::Error &) {
            // Without a token nothing was changed on disk, so the failed response can be resumed
            // again later.
            if (auto self = weak.lock())
                self->updateFormResponse(response, PLRSubmissionStageFailed);
            answer(false);
        });
}

// Looks up the folder behind the response's upload record and passes it along as the one that can
// still be resumed. Without a record or a file path, no folder is passed.
void PLRData::discardSubmissionFolderOfFormResponse(const std::shared_ptr<PLRFormResponse> &response) {
    std::optional<std::string> resumable;
    if (auto context = response ? response->managedObjectContext() : nullptr)
        context->performAndWait([&] {
            auto record = uploadTaskOf(response);
            auto url = record ? record->fileURL() : std::nullopt;
            if (auto archive = url ? url->filePath() : std::nullopt)
                resumable = PLRArchive::folderOfArchive(*archive);
        });
    PLRAttachmentCollector::discardCancelledSubmissionFolders(resumable);
}

// Clears the stage, deletes the files and the record, and then cancels the running transfer.
// Without an upload record there is nothing to undo: the stage is left alone and the completion
// runs at once.
void PLRData::cancelBackgroundUploadOfFormResponse(const std::shared_ptr<PLRFormResponse> &response,
                                                   std::function<void()> completion) {
    auto context = response ? response->managedObjectContext() : nullptr;
    std::shared_ptr<PLRUploadTask> record;
    std::optional<int64_t> taskIdentifier;
    if (context)
        context->performAndWait([&] {
            record = uploadTaskOf(response);
            // Read now because the record will be deleted by the time the identifier is needed to
            // find its task.
            if (record)
                taskIdentifier = record->integerValue("taskIdentifier");
        });
    if (!record) {
        if (completion)
            completion();
        return;
    }
    // The record goes before the task is cancelled, so the task's own last event finds nothing.
    updateFormResponse(response, PLRSubmissionStageNone);
    std::weak_ptr<PLRData> weak = weak_from_this();
    deleteUploadForTask(record, [weak, taskIdentifier, completion](const std::optional<platform::Error> &) {
        auto self = weak.lock();
        // Without an identifier the upload had not started, so no task needs cancelling. A removal
        // error is not looked at here, as the transfer has to stop in either case.
        if (!self || !taskIdentifier) {
            if (completion)
                completion();
            return;
        }
        // PLRData keeps no reference to the task, so it is found again among the ongoing ones by
        // comparing identifiers. Its cancellation comes back through uploadTaskDidFail, where
        // isCancellation drops it.
        self->api()->getOngoingUploadTasks(
            [taskIdentifier, completion](const std::vector<platform::net::URLSessionTaskRef> &tasks) {
                for (const auto &task : tasks)
                    if (static_cast<int64_t>(task->taskIdentifier()) == *taskIdentifier)
                        task->cancel();
                if (completion)
                    completion();
            });
    });
}

// ---- Upload events ----

std::shared_ptr<PLRUploadTask>
PLRData::_uploadTaskFromNotification(const platform::Notification &notification) {
    // The notification's object is cast without a check, so this must be given nothing but
    // notifications posted for a session task. A null object gives a null record.
    auto *task = static_cast<const platform::net::URLSessionTask *>(notification.object);
    if (!task)
        return nullptr;
    std::shared_ptr<PLRUploadTask> record;
    // The lookup is made on the main context, so the record returned, and the response the
    // handlers get from it, belong to that context.
    auto &context = *mainQueueContext_;
    context.performAndWait([&] {
        Stratyx::FetchRequest request(PLRUploadTask::entityName());
        request.predicate =
            Stratyx::eq("taskIdentifier", platform::Value(static_cast<int64_t>(task->taskIdentifier())));
        auto found = context.executeFetchRequest(request);
        // No match is an expected outcome, for instance after a cancel has deleted the record. The
        // event handlers then return without doing anything.
        if (!found.ok() || found->empty())
            return;
        record = std::static_pointer_cast<PLRUploadTask>(found->front());
        // The state and byte counts are updated in memory and not saved here; the progress
        // notification that follows can already be answered from them.
        record->setTaskState(static_cast<int64_t>(task->state()));
        record->setValue("bytesUploaded", platform::Value(task->countOfBytesSent()));
        record->setValue("bytesToUpload", platform::Value(task->countOfBytesExpectedToSend()));
    });
    return record;
}

namespace {

// The record must not be null, which the callers check first. The result is null when the record
// is linked to no response.
std::shared_ptr<PLRFormResponse> responseOf(const std::shared_ptr<PLRUploadTask> &record) {
    std::shared_ptr<PLRFormResponse> response;
    record->managedObjectContext()->performAndWait([&] { response = record->formResponse(); });
    return response;
}

} // namespace

// The files have arrived, but the portal still has to be told, which needs a login. Logged in, the
// completion call goes out; otherwise the response is parked at the awaiting-login stage for
// cleanUpFormResponsesReadyToComplete.
void PLRData::uploadTaskDidComplete(const platform::Notification &notification) {
    auto record = _uploadTaskFromNotification(notification);
    auto response = record ? responseOf(record) : nullptr;
    if (!response)
        return;
    std::weak_ptr<PLRData> weak = weak_from_this();
    loginManager()->runAfterLogin([weak, response](PLRLoginState state) {
        auto self = weak.lock();
        if (!self)
            return;
        if (state == PLRLoginStateLoggedIn)
            self->markFormResponseComplete(response, true, [](const std::optional<platform::Error> &) {});
        else
            self->updateFormResponse(response, PLRSubmissionStageAwaitingLogin);
    });
    // Posted without waiting for the login. The object here is the response itself, whereas
    // updateFormResponse posts the same notification with PLRData as the object and the response's
    // URI in the user info, so listeners meet both forms.
    notificationCenter_.post(PLRFormResponseUploadStatusChangeNotification, response.get());
}

void PLRData::uploadTaskDidFail(const platform::Notification &notification) {
    // Checked before anything else, because marking the response as failed would overwrite the
    // cleared stage that the cancel has set.
    if (isCancellation(notification))
        return;
    auto record = _uploadTaskFromNotification(notification);
    auto response = record ? responseOf(record) : nullptr;
    if (!response)
        return;
    // Stores the failure but leaves the upload record and its files in place, which is what lets
    // resumeBackgroundUploadOfFormResponse start the transfer again.
    updateFormResponse(response, PLRSubmissionStageFailed);
    notificationCenter_.post(PLRFormResponseUploadStatusChangeNotification, response.get());
}

// The lookup itself refreshes the byte counts on the record. The stage is not touched and nothing
// is saved, so a progress event costs no write to the store.
void PLRData::uploadTaskDidProgress(const platform::Notification &notification) {
    auto record = _uploadTaskFromNotification(notification);
    auto response = record ? responseOf(record) : nullptr;
    if (response)
        notificationCenter_.post(PLRFormResponseUploadProgressNotification, response.get());
}
