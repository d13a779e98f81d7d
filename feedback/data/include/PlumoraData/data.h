// PLRData: the feedback application's data controller. It owns the store (the patched model, one
// coordinator on "feedback.sqlite", a main-queue and a private-queue context that merge each
// other's saves), the portal client, the login manager, the current user and a notification centre
// of its own; it keeps the store in step with the portal (refresh, sweeps, details, forms,
// responses, answers, opt-outs, announcements).
//
// Invariants:
// - Records of the main-queue context are used on the main thread, those of the private-queue
//   context inside its blocks; an operation handed a record reaches it through its own context.
// - Each context merges the other's did-save notification in a block queued on its own queue.
// - A store made by another model is moved aside as "feedback.sqlite.incompatible" (with its
//   companions) and a new empty store opens.
// - Only one project refresh runs at a time (isRefreshingProjects is set by exchange); a second
//   call meanwhile is dropped.
// - Every completion is called exactly once, on the thread where the work ended; notifications on
//   the controller's centre are posted there too.
// - didLogInWithUsername() waits on the private context and then, outside that block, on the main
//   one: off the main thread it needs the main queue served, and it never holds both at once.
#pragma once

#include <PlumoraData/login_manager.h>

#include <Stratyx/context.h>
#include <Stratyx/coordinator.h>
#include <Stratyx/model.h>

#include <foundation/error.h>
#include <foundation/notification_center.h>
#include <foundation/url.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class PLRAnnouncement;
class PLRAnswer;
class PLRAttachmentCollector;
class PLRBugForm;
class PLRFilerToken;
class PLRFormResponse;
class PLRProject;
class PLRSeedPortalAPI;
class PLRUploadTask;
class PLRUser;

namespace platform::net {
class URLSessionTask;
}

// A form response's `localSubmissionStage`.
using PLRSubmissionStage = uint64_t;
inline constexpr PLRSubmissionStage PLRSubmissionStageNone = 0;
inline constexpr PLRSubmissionStage PLRSubmissionStageArchived = 1;
inline constexpr PLRSubmissionStage PLRSubmissionStageUploading = 2;
inline constexpr PLRSubmissionStage PLRSubmissionStageFailed = 3;
inline constexpr PLRSubmissionStage PLRSubmissionStageAwaitingLogin = 4;
inline constexpr PLRSubmissionStage PLRSubmissionStageCompletionFailed = 5;

inline constexpr const char *PLRUserDidLogIn = "PLRUserDidLogIn";
inline constexpr const char *PLRUserDidLogOut = "PLRUserDidLogOut";
inline constexpr const char *PLRLocalDataDidChangeNotification = "PLRLocalDataDidChangeNotification";
inline constexpr const char *PLRUserNoProjects = "PLRUserNoProjects";
// A project refresh failed: the object is the controller, the user info's "error" the error (its
// value form). Posted once the refresh is over, so a second refresh may start from the observer.
inline constexpr const char *PLRProjectsRefreshDidFailNotification = "PLRProjectsRefreshDidFailNotification";
inline constexpr const char *PLRProjectsRefreshErrorKey = "error";
inline constexpr const char *PLRFormResponseUploadStatusChangeNotification =
    "PLRFormResponseUploadStatusChangeNotification";
inline constexpr const char *PLRFormResponseUploadProgressNotification =
    "PLRFormResponseUploadProgressNotification";

inline constexpr const char *PLRMainContextName = "Plumora.mainContext";
inline constexpr const char *PLRPrivateContextName = "Plumora.privateContext";
inline constexpr const char *PLRStoreFolderName = "com.corvane.sprantle.Plumora";
inline constexpr const char *PLRStoreFileName = "feedback.sqlite";
inline constexpr const char *PLRIncompatibleStoreFileName = "feedback.sqlite.incompatible";

class PLRData : public PLRLoginManagerDelegate, public std::enable_shared_from_this<PLRData> {
public:
    using ErrorCompletion = std::function<void(const std::optional<platform::Error> &)>;
    using ProjectCompletion =
        std::function<void(const std::shared_ptr<PLRProject> &, const std::optional<platform::Error> &)>;
    using BugFormCompletion =
        std::function<void(const std::shared_ptr<PLRBugForm> &, const std::optional<platform::Error> &)>;
    using FormResponseCompletion =
        std::function<void(const std::shared_ptr<PLRFormResponse> &, const std::optional<platform::Error> &)>;

    // The one controller of the process, made on first call.
    static std::shared_ptr<PLRData> sharedInstance();
    // A controller of its own, built as sharedInstance() builds the shared one (tests run one per
    // device root).
    static std::shared_ptr<PLRData> make();
    // Makes `data` the one controller (nullptr: the next sharedInstance() makes a fresh one); the
    // screens reach the controller only through sharedInstance().
    static void setSharedInstanceForTesting(std::shared_ptr<PLRData> data);
    ~PLRData() override;
    PLRData(const PLRData &) = delete;
    PLRData &operator=(const PLRData &) = delete;

    std::shared_ptr<PLRLoginManager> loginManager() const;
    std::shared_ptr<PLRSeedPortalAPI> api() const;
    platform::NotificationCenter &notificationCenter() { return notificationCenter_; }
    // The logged-in user as a main-queue record, or none.
    std::shared_ptr<PLRUser> currentUser() const;
    void setCurrentUser(std::shared_ptr<PLRUser> user);
    // Whether a participant is logged in; also while its user record, whose save failed at login,
    // waits to be stored (currentUser() is none until then).
    bool hasCurrentUser() const;
    std::set<int64_t> projectsWithDetailsIDs() const;
    void setProjectsWithDetailsIDs(std::set<int64_t> ids);
    bool isRefreshingProjects() const { return isRefreshingProjects_.load(); }

    std::shared_ptr<Stratyx::ManagedObjectContext> mainQueueContext() const { return mainQueueContext_; }
    std::shared_ptr<Stratyx::ManagedObjectContext> privateQueueContext() const {
        return privateQueueContext_;
    }
    std::shared_ptr<Stratyx::PersistentStoreCoordinator> persistentStoreCoordinator() const {
        return coordinator_;
    }

    // ---- Store conveniences ----
    // Saves the main-queue context, waiting.
    bool saveToStore(platform::Error *error = nullptr);
    // Drops the object's unsaved changes on its own context, waiting.
    void reduceToFault(const std::shared_ptr<Stratyx::ManagedObject> &object);
    // On the main thread: the main-queue record of the entity with the remote identifier, or none.
    std::shared_ptr<Stratyx::ManagedObject> fetchEntity(const std::string &entityName, int64_t remoteID);
    // On the main thread: the current user's projects, none without a user.
    std::optional<std::vector<std::shared_ptr<PLRProject>>> projects() const;
    // Waiting, on the private-queue context: the user with the name, as a private record.
    std::shared_ptr<PLRUser> userForUsername(const std::string &username);

    // ---- Login manager delegate ----
    void didLogInWithUsername(const std::string &username, int64_t participantID) override;
    void didLogOut() override;
    std::optional<int64_t> participantIDForUsername(const std::string &username) override;
    std::optional<int64_t> currentParticipantID() override;

    // ---- Model ----
    // The feedback model with the four role-selected answer lists added to "FormResponse", made once.
    static const Stratyx::ManagedObjectModel &managedObjectModel();
    static void addFetchedFormResponseProperty(const std::string &name, const std::string &role,
                                               Stratyx::ManagedObjectModel &model);
    // The device path of the store file.
    static std::optional<std::string> storeFilePath();

    // ---- Refresh and sweeps ----
    void refreshProjects();
    void purgeOrphanedEntities();
    void updateResolversForLocalBugForms();
    void refreshKnownBugForms();
    // Marks every stage-4 response complete with files (queued on the private context).
    void cleanUpFormResponsesReadyToComplete();

    // ---- Details, forms, responses ----
    void refreshProjectDetailsForProject(const std::shared_ptr<PLRProject> &project,
                                         ProjectCompletion completion);
    void refreshBugForm(const std::shared_ptr<PLRBugForm> &bugForm, BugFormCompletion completion);
    // The bug form is a main-queue record; the new response is one too, unsaved.
    void newFormResponseForBugForm(const std::shared_ptr<PLRBugForm> &bugForm,
                                   FormResponseCompletion completion);
    void refreshFormResponse(const std::shared_ptr<PLRFormResponse> &response,
                             FormResponseCompletion completion);
    void deleteFormResponse(const std::shared_ptr<PLRFormResponse> &response, ErrorCompletion completion);
    void saveFormResponse(const std::shared_ptr<PLRFormResponse> &response, ErrorCompletion completion);
    void optOutAnswer(bool optOut, const std::shared_ptr<PLRAnswer> &answer, ErrorCompletion completion);
    void markAnnouncementRead(const std::shared_ptr<PLRAnnouncement> &announcement,
                              ErrorCompletion completion);

    // The answers body of a response (read on the response's context): one entry per answer with
    // values, keyed by the answer's identifier in decimal.
    static platform::Value answersBodyForFormResponse(const PLRFormResponse &response);

    // ---- Submission and background upload ----
    // The response is a main-queue record; the collector is given only when it holds files. With a
    // collector the upload record is made first, naming the archive of the collector's folder, so
    // that a submission stopped at any step can be resumed from that folder.
    void beginSubmissionForFormResponse(const std::shared_ptr<PLRFormResponse> &response,
                                        const std::shared_ptr<PLRAttachmentCollector> &collector,
                                        ErrorCompletion completion);
    // One completion call is in flight per response: a call meanwhile waits for its outcome.
    void markFormResponseComplete(const std::shared_ptr<PLRFormResponse> &response, bool withFiles,
                                  ErrorCompletion completion = nullptr);
    // Sets the stage on the response's context, waiting; saves and announces only a change.
    void updateFormResponse(const std::shared_ptr<PLRFormResponse> &response, PLRSubmissionStage stage);
    // Records the archive at stage 1, creates the upload task, records its identifier at stage 2 and
    // only then lets it run, so a kill between the steps leaves a record resume can use.
    void beginBackgroundUploadForFormResponse(const std::shared_ptr<PLRFormResponse> &response,
                                              const std::optional<platform::URL> &fileURL,
                                              const PLRFilerToken &token);
    // Private-queue records in stages 1, 2 and 3.
    std::vector<std::shared_ptr<PLRFormResponse>> formResponsesBeingUploaded();
    // Takes a stopped submission up again where it can go on: at stage 5 only the completion is
    // sent again; at stage 3 an upload that had started is sent again with a new token, one that
    // never started runs from the saved answers (answers, filer token, pack, upload), and one
    // without files sends its answers and completion. The archive is rebuilt from the folder
    // unless the file at its path is a complete archive. `restarted` is false only when nothing
    // could start or the step that restarted failed.
    void resumeBackgroundUploadOfFormResponse(const std::shared_ptr<PLRFormResponse> &response,
                                              std::function<void(bool restarted)> completion = nullptr);
    // The editor closed without submitting: removes the submission folders of the collectors whose
    // gathering was cancelled (PLRAttachmentCollector::cancelGathering()), unless the folder holds
    // the response's resumable submission.
    void discardSubmissionFolderOfFormResponse(const std::shared_ptr<PLRFormResponse> &response);
    void cancelBackgroundUploadOfFormResponse(const std::shared_ptr<PLRFormResponse> &response,
                                              std::function<void()> completion = nullptr);
    // Removes the archive, its folder and then the record; a failed removal keeps the record.
    void deleteUploadForTask(const std::shared_ptr<PLRUploadTask> &uploadTask,
                             ErrorCompletion completion = nullptr);

    // The upload event handlers (default centre; the object is the session task).
    void uploadTaskDidComplete(const platform::Notification &notification);
    void uploadTaskDidFail(const platform::Notification &notification);
    void uploadTaskDidProgress(const platform::Notification &notification);

    // The merge observers.
    void privateQueueContextDidSave(const platform::Notification &notification);
    void mainQueueContextDidSave(const platform::Notification &notification);

private:
    PLRData();
    void openStore();
    // Once the pending user of a failed login save was stored, makes its main-queue record current.
    void adoptStoredCurrentUser();
    void postOnOwnCenter(const char *name);

    std::shared_ptr<Stratyx::PersistentStoreCoordinator> coordinator_;
    std::shared_ptr<Stratyx::ManagedObjectContext> mainQueueContext_;
    std::shared_ptr<Stratyx::ManagedObjectContext> privateQueueContext_;

    mutable std::mutex mutex_; // the atomic properties below
    std::shared_ptr<PLRSeedPortalAPI> api_;
    std::shared_ptr<PLRLoginManager> loginManager_;
    std::shared_ptr<PLRUser> currentUser_;
    Stratyx::ManagedObjectID currentUserID_;
    std::optional<int64_t> currentParticipantID_;

    platform::NotificationCenter notificationCenter_;
    mutable std::mutex detailsMutex_;
    std::set<int64_t> projectsWithDetailsIDs_;
    std::atomic<bool> isRefreshingProjects_{false};
    platform::ObserverToken privateSaveObserver_;
    platform::ObserverToken mainSaveObserver_;
    platform::ObserverToken uploadObservers_[3];

    std::shared_ptr<PLRUploadTask> _uploadTaskFromNotification(const platform::Notification &notification);
    // Creates the upload of the archive, stores its identifier in the record, sets stage 2 and
    // resumes it; false (stage 3) when no task could be made.
    bool startUploadTask(const std::shared_ptr<PLRFormResponse> &response,
                         const std::shared_ptr<PLRUploadTask> &record, const platform::URL &fileURL,
                         const PLRFilerToken &token);
    void archiveAndUpload(const std::shared_ptr<PLRFormResponse> &response,
                          const std::shared_ptr<PLRAttachmentCollector> &collector,
                          const PLRFilerToken &token, const ErrorCompletion &completion);
    // Resume steps: a new token, the archive (rebuilt unless complete) and a new upload.
    void uploadAgain(const std::shared_ptr<PLRFormResponse> &response,
                     const std::shared_ptr<PLRUploadTask> &record, const std::string &archive,
                     std::function<void(bool)> completion);

    // The callers waiting on the one completion call in flight of each response.
    std::mutex completionsMutex_;
    std::unordered_map<Stratyx::ManagedObjectID, std::vector<ErrorCompletion>> completionsInFlight_;
};
