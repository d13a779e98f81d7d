// The editor's ends: the checks before a submission, the privacy alert, the upload limit, the hand-
// over to the submission pipeline, and cancelling (the draft saved or the untouched response
// deleted).
#include "editor/PLRBugFormTableViewController.h"

#include "common/PLRApplicationShell.h"
#include "editor/PLREditorTestingHooks.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/data.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/log.h>
#include <PlumoraData/upload_task.h>

#include <Panelry/alert.h>
#include <Panelry/application.h>
#include <Panelry/containers.h>

#include <sound/system_sound.h>

#include <dispatch/queue.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/format.h>
#include <foundation/user_defaults.h>

#include <mutex>

namespace PlumoraUIEditor::detail {

namespace {

// Guards packingGate, which setPackingGate writes and the packing worker started by submit() reads
// from another thread.
std::mutex gateMutex;
std::function<void()> packingGate;

} // namespace

// Replaces the current gate; passing an empty function removes it, and runPackingGate then does
// nothing.
void setPackingGate(std::function<void()> gate) {
    std::lock_guard lock(gateMutex);
    packingGate = std::move(gate);
}

// Copies the gate under the lock and calls it after the lock is released. A gate that blocks
// therefore doesn't hold up setPackingGate, and a gate that calls setPackingGate itself doesn't
// deadlock.
void runPackingGate() {
    std::function<void()> gate;
    {
        std::lock_guard lock(gateMutex);
        gate = packingGate;
    }
    if (gate)
        gate();
}

} // namespace PlumoraUIEditor::detail

namespace {

// The shared optional doubles as the "still running" flag: the first call ends the task and
// empties it, and later calls return at the check. A null pointer is accepted too, so it can be
// called before a task was ever started. Check and reset are not one atomic step, so callers
// should stay on the same thread; the pipeline's completion hops to the main queue for this call.
void endBackgroundTaskOnce(const std::shared_ptr<std::optional<int>> &task) {
    if (!task || !*task)
        return;
    Panelry::Application::shared().endBackgroundTask(**task);
    task->reset();
}

Panelry::AlertActionRef okAction(const std::string &title, Panelry::AlertActionStyle style) {
    return Panelry::AlertAction::make(title, style);
}

} // namespace

void PLRDisposeSystemSound(uint32_t soundID, void *clientData) {
    (void)clientData;
    // Zero stands for "no sound" here, as in whooshSoundID_, so there is nothing to dispose.
    if (soundID != 0)
        platform::sound::disposeSystemSound(soundID);
}

// Fills whooshSoundID_, which finishSubmission plays once. When the path can't be mapped to a
// device path the ID becomes 0 and the submission goes on silently.
void PLRBugFormTableViewController::loadWhooshSound() {
    auto bundle = PLRApplicationBundle();
    auto path = bundle ? bundle->pathForResource("whoosh", "caf") : std::nullopt;
    if (!path)
        return;
    // Sounds are files of the device; a bundle outside the device root has none to offer.
    auto device = platform::device::devicePath(*path);
    whooshSoundID_ = device.ok() ? platform::sound::createSystemSound(platform::URL::fileURL(*device)) : 0;
}

// ---- Checks ----

void PLRBugFormTableViewController::beginPresubmissionCheck() {
    // Without a response there is nothing to validate or send.
    if (!formResponse_)
        return;
    attemptedSubmission_ = true;
    // Refills questionIDsInErrorState_, so it has to run before the emptiness test below decides
    // whether the submission may go on.
    validateAllQuestions();
    updateSubmitButtonState();
    if (!questionIDsInErrorState_.empty()) {
        showAlert(PLRLocalizedString("MISSING_ANSWERS_TITLE"), PLRLocalizedString("MISSING_ANSWERS_MESSAGE"),
                  {okAction(PLRLocalizedString("OK"), Panelry::AlertActionStyle::Cancel)});
        return;
    }
    // Both this branch and the one above return after showing an alert. From here the submission
    // continues only through the "without files" action, once its opt-out has succeeded.
    if (hasFileArea() && attachmentCollector_ && attachmentCollector_->hasUnmetRequirementAttachments()) {
        auto weak = weakSelf();
        auto addFiles = Panelry::AlertAction::make(
            PLRLocalizedString("ADD_FILES"), Panelry::AlertActionStyle::Default,
            [weak](Panelry::AlertAction &) {
                // Scrolling waits for a later turn of the main queue, so it starts after the
                // alert's handler has returned.
                platform::Queue::main()->async([weak] {
                    auto editor = weak.lock();
                    if (!editor)
                        return;
                    auto table = editor->tableView();
                    // With 4 sections the target is section 3, row 0. An empty table gives -1, and
                    // the check below then skips the scroll, as it does when the last section has
                    // no rows.
                    int last = table->numberOfSections() - 1;
                    if (last >= 0 && table->numberOfRows(last) > 0)
                        table->scrollToRow({last, 0}, Panelry::ScrollPosition::Top, true);
                });
            });
        auto withoutFiles = Panelry::AlertAction::make(
            PLRLocalizedString("SUBMIT_WO_FILES"), Panelry::AlertActionStyle::Destructive,
            [weak](Panelry::AlertAction &) {
                // The alert's action holds the editor weakly, so a tap that arrives after the
                // editor is gone does nothing.
                auto asking = weak.lock();
                if (!asking)
                    return;
                auto question = asking->bugForm_->questionWithRole(PLRRoleRequiredFileZone);
                auto answer = question ? asking->answerFor(*question) : nullptr;
                PLRData::sharedInstance()->optOutAnswer(
                    true, answer, [weak](const std::optional<platform::Error> &error) {
                        // The result is handled on the main queue whatever thread the completion
                        // runs on, because it shows an alert or starts the submission. The editor
                        // is looked up again there since it may have closed in between.
                        platform::Queue::main()->async([weak, error] {
                            auto editor = weak.lock();
                            if (!editor)
                                return;
                            // Sending without the files the form asks for needs the opt-out on record first.
                            if (error) {
                                PLRLog::logError(
                                    PLR_CALLER("-[PLRBugFormTableViewController beginPresubmissionCheck:]"),
                                    "%@", error->description());
                                editor->showAlert(PLRLocalizedString("OPT_OUT_FAILED_TITLE"),
                                                  PLRLocalizedString("OPT_OUT_FAILED_MESSAGE"),
                                                  {okAction("OK", Panelry::AlertActionStyle::Default)});
                                return;
                            }
                            editor->checkLegalAndSubmit();
                        });
                    });
            });
        showAlert(PLRLocalizedString("MISSING_REQ_FILES"), PLRLocalizedString("MISSING_REQ_FILES_MESSAGE"),
                  {addFiles, withoutFiles});
        return;
    }
    checkLegalAndSubmit();
}

// Brings questionIDsInErrorState_ up to date for the visible questions: a valid answer removes its
// ID and an invalid one adds it, so repeated calls don't pile up entries. Questions without an ID
// can't be tracked and are skipped.
void PLRBugFormTableViewController::validateAllQuestions() {
    for (const auto &[groupID, list] : cachedVisibleQuestions_)
        for (const auto &question : list) {
            auto id = question->ID();
            // Answer type 5 is the file area that hasFileArea looks for; its requirement is
            // checked through the attachment collector in beginPresubmissionCheck instead.
            if (!id || question->answerType() == 5)
                continue;
            if (answerIsValidForQuestion(*question))
                questionIDsInErrorState_.erase(*id);
            else
                questionIDsInErrorState_.insert(*id);
        }
    // Reloading comes last so that the table asks for its rows when the error set is complete.
    tableView()->reloadData();
}

// Looks only at the visible questions, so a file area that is currently hidden doesn't trigger the
// missing-files alert.
bool PLRBugFormTableViewController::hasFileArea() const {
    for (const auto &[groupID, list] : cachedVisibleQuestions_)
        for (const auto &question : list)
            if (question->answerType() == 5)
                return true;
    return false;
}

// The last check before submit(). Once the suppress key is true the alert is skipped; until then
// the submission goes on only from the alert's submit action, which also sets the key so that
// later submissions pass straight through.
void PLRBugFormTableViewController::checkLegalAndSubmit() {
    auto &defaults = platform::UserDefaults::standard();
    if (defaults.boolForKey(PLRSuppressPrivacyNoticeKey)) {
        submit();
        return;
    }
    auto weak = weakSelf();
    showAlert(PLRLocalizedString("SUBMISSION_PII_TITLE"), PLRLocalizedString("SUBMISSION_PII_MESSAGE"),
              {Panelry::AlertAction::make(PLRLocalizedString("CANCEL"), Panelry::AlertActionStyle::Default,
                                          [](Panelry::AlertAction &) {
                                              // Cancelling leaves the key false, so the alert
                                              // appears again on the next attempt. Nothing else
                                              // needs undoing, because submit() has not run yet.
                                              platform::UserDefaults::standard().setBool(
                                                  PLRSuppressPrivacyNoticeKey, false);
                                          }),
               Panelry::AlertAction::make(PLRLocalizedString("SUBMIT_BUTTON"),
                                          Panelry::AlertActionStyle::Default, [weak](Panelry::AlertAction &) {
                                              // The choice is stored before the editor is looked
                                              // up, so it is kept even if the editor has gone.
                                              platform::UserDefaults::standard().setBool(
                                                  PLRSuppressPrivacyNoticeKey, true);
                                              if (auto editor = weak.lock())
                                                  editor->submit();
                                          })});
}

// On a pad the presented notice is dismissed before the submission starts; on other idioms nothing
// is dismissed here. Unlike the alert in checkLegalAndSubmit, this path doesn't change the
// suppress key.
void PLRBugFormTableViewController::didAcceptPrivacyNotice() {
    if (Panelry::Application::shared().screen().idiom() == Panelry::UserInterfaceIdiom::Pad)
        dismissViewControllerAnimated(true);
    submit();
}

// Declining only closes the notice on a pad. The response and the editor stay as they are, so the
// participant can go on editing.
void PLRBugFormTableViewController::didDeclinePrivacyNotice() {
    if (Panelry::Application::shared().screen().idiom() == Panelry::UserInterfaceIdiom::Pad)
        dismissViewControllerAnimated(true);
}

// ---- Submission ----

void PLRBugFormTableViewController::setBarItemsEnabled(bool enabled) {
    // submit() turns both sides of the bar off so that neither a second submission nor a cancel
    // can start from it meanwhile; the upload limit branch of finishSubmission turns them on
    // again.
    for (const auto &item : navigationItem().leftBarButtonItems())
        item->setEnabled(enabled);
    for (const auto &item : navigationItem().rightBarButtonItems())
        item->setEnabled(enabled);
}

void PLRBugFormTableViewController::submit() {
    // The privacy callbacks can lead here directly, so the response is checked again rather than
    // relying on beginPresubmissionCheck.
    if (!formResponse_)
        return;
    showSpinner();
    setBarItemsEnabled(false);
    auto &application = Panelry::Application::shared();
    // The background task is named after the response's ID, with 0 for a response that has none.
    auto name = platform::format("%@", formResponse_->ID().value_or(0));
    // Shared by the editor, the expiry and the pipeline's completion: whichever comes first ends it.
    auto task = std::make_shared<std::optional<int>>();
    *task = application.beginBackgroundTask(name, [task] { endBackgroundTaskOnce(task); });
    // Kept in the member as well, so that endBackgroundTask and finishSubmission reach the same
    // shared optional as the expiry handler.
    backgroundTask_ = task;
    auto weak = weakSelf();
    std::vector<platform::URL> files =
        attachmentCollector_ ? attachmentCollector_->allFileURLs() : std::vector<platform::URL>{};
    // With no files there is nothing to pack, so the worker is skipped. Passing false keeps the
    // collector away from the pipeline and has its submission directory deleted after the
    // dismissal.
    if (files.empty()) {
        finishSubmission(std::nullopt, false);
        return;
    }
    auto question = bugForm_ ? bugForm_->questionWithRole(PLRRoleRequiredFileZone) : nullptr;
    if (auto answer = question ? answerFor(*question) : nullptr) {
        // The file question's answer records names only, not locations: a file at /a/b/log.txt is
        // stored as "log.txt".
        platform::Value::Array names;
        for (const auto &file : files)
            names.emplace_back(file.lastPathComponent());
        answer->setValues(platform::Value(std::move(names)));
    }
    // Packing can take long for large files: the main queue keeps serving meanwhile.
    auto collector = attachmentCollector_;
    // The collector is captured strongly because the worker uses it for the whole packing, while
    // the editor is held weakly and may close in the meantime.
    platform::Queue::global()->async([weak, collector] {
        // Runs on the worker, so a gate that blocks delays the packing but not the main queue.
        PlumoraUIEditor::detail::runPackingGate();
        // A failed packing is passed on as an empty location. finishSubmission then sees a size of
        // 0, and since withFiles stays true the pipeline still gets the collector.
        auto archive = collector->archivesubmissionDirectoryWithFilerToken(std::nullopt);
        std::optional<platform::URL> location =
            archive.ok() ? std::optional<platform::URL>(*archive) : std::nullopt;
        // Back to the main queue, since finishSubmission touches the views, the bar items and the
        // editor's members.
        platform::Queue::main()->async([weak, location] {
            if (auto editor = weak.lock())
                editor->finishSubmission(location, true);
        });
    });
}

// The second half of submit(), reached directly when there are no files and from the packing
// worker otherwise. It either refuses an archive that is too large and gives the editor back, or
// hands the response to the pipeline and closes the editor.
void PLRBugFormTableViewController::finishSubmission(std::optional<platform::URL> archive, bool withFiles) {
    std::string archivePath = archive ? archive->filePath().value_or("") : std::string();
    PLRLog::logDebug(PLR_CALLER("-[PLRBugFormTableViewController submit]"),
                     "compressed attachments available at: '%@'", archivePath);
    // Stays 0 when there is no archive or its attributes can't be read, and the upload limit then
    // doesn't stop the submission.
    uint64_t size = 0;
    if (!archivePath.empty())
        if (auto attributes = platform::files::attributes(archivePath); attributes.ok())
            size = attributes->size;
    // The limit itself is still allowed: with a maximum of 100 bytes, an archive of 100 goes
    // through and one of 101 is refused.
    if (static_cast<double>(size) > maximumUploadSize_) {
        showAlert(PLRLocalizedString("UPLOAD_SIZE_TOO_BIG"),
                  PLRLocalizedString("UPLOAD_SIZE_TOO_BIG_MESSAGE"),
                  {okAction("OK", Panelry::AlertActionStyle::Default)});
        // A size above zero is read only from a non-empty archive path, so the optional holds a
        // value here. The refused archive is deleted, and the next attempt packs the files again.
        PLRAttachmentCollector::removeFile(*archive);
        endBackgroundTask();
        setBarItemsEnabled(true);
        // The participant is asked to remove files: the rows come back with the alert.
        stopSpinner();
        return;
    }
    // The pipeline's completion may come after the editor closed: it ends the task itself.
    auto task = backgroundTask_;
    // The completion ends the background task on success and on failure alike; the error is not
    // looked at here. The collector is passed only when files are being sent.
    PLRData::sharedInstance()->beginSubmissionForFormResponse(
        formResponse_, withFiles ? attachmentCollector_ : nullptr,
        [task](const std::optional<platform::Error> &) {
            platform::Queue::main()->async([task] { endBackgroundTaskOnce(task); });
        });
    // The sound's completion disposes it, so it is registered before playing starts. Clearing the
    // member afterwards gives the ID up to that callback, and the editor won't play a sound that
    // is already disposed.
    if (whooshSoundID_ != 0) {
        platform::sound::addSystemSoundCompletion(
            whooshSoundID_, [](platform::sound::SystemSoundID id) { PLRDisposeSystemSound(id, nullptr); });
        platform::sound::playSystemSound(whooshSoundID_);
        whooshSoundID_ = 0;
    }
    if (auto shell = PLRApplicationShell::current())
        shell->resetRootViewControllers();
    // The collector is copied for the completion, which can run after the editor is gone. Without
    // files its directory is deleted; with files it is left in place for the pipeline that was
    // given the collector.
    auto collector = attachmentCollector_;
    dismissStack([collector, withFiles] {
        if (!withFiles && collector)
            collector->deleteSubmissionDirectory();
    });
}

// Has no effect when no task was started or when the expiry or the pipeline has already ended it.
void PLRBugFormTableViewController::endBackgroundTask() { endBackgroundTaskOnce(backgroundTask_); }

// ---- Cancelling ----

void PLRBugFormTableViewController::disableRightItem() {
    if (auto right = navigationItem().rightBarButtonItem())
        right->setEnabled(false);
}

void PLRBugFormTableViewController::abandonAttachments() {
    // Logs the participant chose not to send do not stay on the device: running gathers end (a
    // late result is dropped, never copied) and the response's folder goes unless it holds a
    // submission that can still be resumed.
    if (attachmentCollector_)
        attachmentCollector_->cancelGathering();
    if (formResponse_)
        PLRData::sharedInstance()->discardSubmissionFolderOfFormResponse(formResponse_);
}

// Cancels in one of three ways: closes at once without a response, asks first when there are files
// to lose, or goes straight to closeAfterCancel.
void PLRBugFormTableViewController::dismiss() {
    if (!formResponse_) {
        abandonAttachments();
        dismissStack(nullptr);
        return;
    }
    if (attachmentCollector_ && !attachmentCollector_->allFileURLs().empty()) {
        auto weak = weakSelf();
        showAlert(
            PLRLocalizedString("CANCEL_FORM_W_FILES"), PLRLocalizedString("CANCEL_FORM_W_FILES_MESSAGE"),
            {Panelry::AlertAction::make(PLRLocalizedString("YES"), Panelry::AlertActionStyle::Destructive,
                                        [weak](Panelry::AlertAction &) {
                                            auto editor = weak.lock();
                                            if (!editor)
                                                return;
                                            editor->showSpinner();
                                            editor->disableRightItem();
                                            // The loop walks its own copy of the list, because
                                            // removeAttachment changes the collector's attachments
                                            // while it runs.
                                            auto rows = editor->attachmentCollector_->attachments();
                                            for (const auto &row : rows)
                                                editor->attachmentCollector_->removeAttachment(row);
                                            editor->closeAfterCancel();
                                        }),
             Panelry::AlertAction::make(PLRLocalizedString("NO"), Panelry::AlertActionStyle::Default)});
        return;
    }
    showSpinner();
    disableRightItem();
    closeAfterCancel();
}

// Saves a changed response or deletes an untouched one, and closes the editor when that is done.
// The choice is fixed in saving at the start, so the callback judges an error by the operation
// that really ran. Retry calls this method again and reads isDirty_ afresh.
void PLRBugFormTableViewController::closeAfterCancel() {
    auto weak = weakSelf();
    bool saving = isDirty_;
    auto done = [weak, saving](const std::optional<platform::Error> &error) {
        platform::Queue::main()->async([weak, saving, error] {
            auto editor = weak.lock();
            if (!editor)
                return;
            // Only a failed save keeps the editor open. A failed delete is logged and closing goes
            // on, as there were no changes to lose.
            if (error) {
                PLRLog::logError(PLR_CALLER("-[PLRBugFormTableViewController dismiss:]"),
                                 "Error While Dismissing Draft: %@", error->description());
                // A draft that could not be saved would be lost with the editor: it stays open.
                if (saving) {
                    editor->stopSpinner();
                    if (auto right = editor->navigationItem().rightBarButtonItem())
                        right->setEnabled(true);
                    editor->showAlert(PLRLocalizedString("SAVE_DRAFT_FAILED_TITLE"),
                                      PLRLocalizedString("SAVE_DRAFT_FAILED_MESSAGE"),
                                      {Panelry::AlertAction::make(PLRLocalizedString("RETRY"),
                                                                  Panelry::AlertActionStyle::Default,
                                                                  [weak](Panelry::AlertAction &) {
                                                                      if (auto e = weak.lock()) {
                                                                          e->showSpinner();
                                                                          e->disableRightItem();
                                                                          e->closeAfterCancel();
                                                                      }
                                                                  }),
                                       Panelry::AlertAction::make(PLRLocalizedString("CANCEL"),
                                                                  Panelry::AlertActionStyle::Cancel)});
                    return;
                }
            }
            auto data = PLRData::sharedInstance();
            const auto &response = editor->formResponse_;
            // A submission that failed at completion is given up: its stage goes back to none and
            // its upload task, if it has one, is deleted. This comes before abandonAttachments,
            // which spares the folder of a submission that can still be resumed.
            if (response->localSubmissionStage() == PLRSubmissionStageCompletionFailed) {
                data->updateFormResponse(response, PLRSubmissionStageNone);
                if (auto upload = std::dynamic_pointer_cast<PLRUploadTask>(response->object("uploadTask")))
                    data->deleteUploadForTask(upload);
                // When the editor was presented by the split view, its first navigation stack is
                // popped too. This isn't animated, because the dismissal below brings its own
                // animation.
                auto *root = editor->stackRoot()->presentingViewController();
                if (root && root->className() == "PLRRootSplitViewController" &&
                    !root->childViewControllers().empty())
                    if (auto *nav = dynamic_cast<Panelry::NavigationController *>(
                            root->childViewControllers().front().get()))
                        nav->popViewControllerAnimated(false);
            }
            editor->abandonAttachments();
            editor->dismissStack(nullptr);
        });
    };
    // Both calls report to the same completion, which does the closing; the editor stays up until
    // it arrives.
    if (saving)
        PLRData::sharedInstance()->saveFormResponse(formResponse_, done);
    else
        PLRData::sharedInstance()->deleteFormResponse(formResponse_, done);
}

// Climbs to the outermost container, for example from the editor to its navigation controller to a
// split view, and returns the editor itself when it has no parent. The pointer is not owning, so
// use it at once and don't store it.
Panelry::ViewController *PLRBugFormTableViewController::stackRoot() {
    Panelry::ViewController *root = this;
    while (root->parentViewController())
        root = root->parentViewController();
    return root;
}

// Closes the whole container the editor sits in, not just the editor. The preview copies are
// removed first, whether or not there is anything to dismiss.
void PLRBugFormTableViewController::dismissStack(std::function<void()> completion) {
    removePreviewCopies();
    auto *root = stackRoot();
    auto *presenter = root->presentingViewController();
    // With no presenter nothing can be dismissed, but the completion still runs. It is queued
    // rather than called, so it doesn't run before this method has returned.
    if (!presenter) {
        if (completion)
            platform::Queue::main()->async(std::move(completion));
        return;
    }
    presenter->dismissViewControllerAnimated(true, std::move(completion));
}
