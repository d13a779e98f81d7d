// PLRBugFormTableViewController: the bug-form editor. A grouped table whose sections are the form's
// question groups and whose rows are the questions that currently apply, or, in the group holding
// the file zone, the response's attachment rows. It opens a new response or a draft, answers through
// its child screens, gathers files through its attachment collector, and ends by submitting through
// the data controller's pipeline or by cancelling (the draft kept or the untouched response deleted).
//
// Invariants:
// - Main thread only; every data-controller completion hops to the main queue and holds the editor
//   weakly, so a closed editor ignores late refreshes, gatherings and auto-fill turns.
// - Once a response is loaded, cachedVisibleQuestions has one list per question group, sorted by
//   sortOrder, never holding the ":why_opt_out" question; an error mark belongs to a visible question.
// - One attachment collector per opening; it goes to the pipeline only when it holds files.
// - Every ".txt" preview copy the editor made is removed when its preview ends or the editor closes.
#pragma once

#include "common/PLRBugFormSeeding.h"
#include "editor/PLRBugFormChildViewControllerDelegate.h"
#include "editor/PLRBugFormSplitViewDelegate.h"

#include <PlumoraData/attachment_collector.h>

#include <Glancer/document_interaction.h>

#include <Panelry/alert.h>
#include <Panelry/system_controllers.h>
#include <Panelry/table_view_controller.h>

#include <foundation/notification_center.h>
#include <foundation/url.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class PLRAnswer;
class PLRBugForm;
class PLRFilePredicate;
class PLRFormResponse;
class PLRProject;
class PLRQuestion;
class PLRQuestionGroup;
class PLRQuestionTableCell;

// The largest packed submission the editor hands over: 200 MiB. A size equal to it passes.
inline constexpr float PLRMaximumUploadSize = 209715200.0f;

// The sound completion: disposes the sound when its identifier is not 0.
void PLRDisposeSystemSound(uint32_t soundID, void *clientData);

class PLRBugFormTableViewController : public Panelry::TableViewController,
                                      public PLRBugFormSeeding,
                                      public PLRBugFormChildViewControllerDelegate,
                                      public PLRAttachmentCollectorDelegate,
                                      public Glancer::DocumentInteractionControllerDelegate {
public:
    static constexpr const char *kQuestionCellIdentifier = "BugFormDetailCell";
    static constexpr const char *kAttachmentCellIdentifier = "AttachmentCell";
    static constexpr const char *kTextSegue = "PLRBugFormTextPresentation";
    static constexpr const char *kDetailSegue = "PLRBugFormDetailPresentation";

    // `maximumUploadSize`: the packed-submission limit (tests lower it).
    explicit PLRBugFormTableViewController(double maximumUploadSize = PLRMaximumUploadSize);
    ~PLRBugFormTableViewController() override;
    std::string className() const override { return "PLRBugFormTableViewController"; }

    // ---- Seeds, set by the opener before the editor shows ----
    void setSeedBugForm(const std::shared_ptr<PLRBugForm> &form) override { seedBugForm_ = form; }
    void setSeedFormResponse(const std::shared_ptr<PLRFormResponse> &response) override {
        seedFormResponse_ = response;
    }
    const std::shared_ptr<PLRBugForm> &seedBugForm() const { return seedBugForm_; }
    const std::shared_ptr<PLRFormResponse> &seedFormResponse() const { return seedFormResponse_; }

    // ---- State ----
    const std::shared_ptr<PLRFormResponse> &formResponse() const { return formResponse_; }
    const std::shared_ptr<PLRBugForm> &bugForm() const { return bugForm_; }
    const std::shared_ptr<PLRAttachmentCollector> &attachmentCollector() const {
        return attachmentCollector_;
    }
    Panelry::BarItemRef submitButton() const { return submitButton_.lock(); }
    void setSubmitButton(const Panelry::BarItemRef &item) { submitButton_ = item; }
    bool isDirty() const { return isDirty_; }
    bool attemptedSubmission() const { return attemptedSubmission_; }
    using VisibleQuestions = std::map<int64_t, std::vector<std::shared_ptr<PLRQuestion>>>;
    const VisibleQuestions &cachedVisibleQuestions() const { return cachedVisibleQuestions_; }
    const std::set<int64_t> &questionIDsInErrorState() const { return questionIDsInErrorState_; }
    Panelry::ViewRef loadingView() const { return loadingView_.lock(); }
    uint32_t whooshSoundID() const { return whooshSoundID_; }
    const std::shared_ptr<Glancer::DocumentInteractionController> &docController() const {
        return docController_;
    }
    double maximumUploadSize() const { return maximumUploadSize_; }
    void setMaximumUploadSize(double size) { maximumUploadSize_ = size; }
    // The split view's delegate, kept by the editor for the scene.
    void setSplitViewDelegate(std::shared_ptr<PLRBugFormSplitViewDelegate> delegate) {
        splitDelegate_ = std::move(delegate);
    }

    // ---- Opening and layout ----
    void awakeFromNib();
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void newResponseForBugForm(const std::shared_ptr<PLRBugForm> &form);
    void startWithFormResponse(const std::shared_ptr<PLRFormResponse> &response);
    void initializeFormResponse(const std::shared_ptr<PLRFormResponse> &response);
    void refreshProjectDetailsForProject(const std::shared_ptr<PLRProject> &project);
    std::vector<std::shared_ptr<PLRFilePredicate>> filePredicatesForProject();
    std::shared_ptr<PLRQuestionGroup> questionGroupForSection(int section) const;
    void updateQuestionVisibility();
    void reloadQuestions() { updateQuestionVisibility(); }
    void showSpinner();
    void stopSpinner();
    void registerForKeyboardNotifications();
    void keyboardWasShown(const platform::Notification &notification);
    void keyboardWillBeHidden(const platform::Notification &notification);

    int numberOfSections(Panelry::TableView &tableView) override;
    int numberOfRows(Panelry::TableView &tableView, int section) override;
    Panelry::CellRef cellForRow(Panelry::TableView &tableView, Panelry::IndexPath path) override;
    std::optional<std::string> titleForHeader(Panelry::TableView &tableView, int section) override;
    std::optional<std::string> titleForFooter(Panelry::TableView &tableView, int section) override;
    void didSelectRow(Panelry::TableView &tableView, Panelry::IndexPath path) override;

    // ---- Answering ----
    Panelry::CellRef createQuestionCellWith(const std::shared_ptr<PLRQuestion> &question,
                                            Panelry::IndexPath path);
    static std::optional<std::string> textForAnswer(const std::shared_ptr<PLRAnswer> &answer,
                                                    const PLRQuestion &question);
    static std::optional<std::string> textForAnswer(const std::optional<platform::Value> &value,
                                                    const PLRQuestion &question);
    void prepareForSegue(Panelry::StoryboardSegue &segue, std::any sender) override;
    void answerDidChangeForQuestion(const std::shared_ptr<PLRQuestion> &question) override;
    void attachedFilesDidChange() override;
    bool answerIsValidForQuestion(const PLRQuestion &question) const;
    void updateSubmitButtonState();
    void fillInAnswers();

    // ---- Attachments ----
    void gatherAttachmentsForIndexPath(std::optional<Panelry::IndexPath> path);
    bool canEditRow(Panelry::TableView &tableView, Panelry::IndexPath path) override;
    void commitEditingStyle(Panelry::TableView &tableView, Panelry::CellEditingStyle style,
                            Panelry::IndexPath path) override;
    void reloadParent() override;
    void imagePickerControllerDidFinishPickingMediaWithInfo(Panelry::ImagePickerController &picker,
                                                            const platform::Value::Dictionary &info);
    void imagePickerControllerDidCancel(Panelry::ImagePickerController &picker);
    Panelry::ViewControllerRef documentInteractionControllerViewControllerForPreview(
        Glancer::DocumentInteractionController &controller) override;
    void
    documentInteractionControllerDidEndPreview(Glancer::DocumentInteractionController &controller) override;
    Panelry::Rect
    documentInteractionControllerRectForPreview(Glancer::DocumentInteractionController &controller) override;
    Panelry::ViewRef
    documentInteractionControllerViewForPreview(Glancer::DocumentInteractionController &controller) override;

    // ---- Checks, submission and cancelling ----
    void beginPresubmissionCheck();
    void validateAllQuestions();
    bool hasFileArea() const;
    void checkLegalAndSubmit();
    void submit();
    void didAcceptPrivacyNotice();
    void didDeclinePrivacyNotice();
    void dismiss();

private:
    std::shared_ptr<PLRBugFormTableViewController> self();
    std::weak_ptr<PLRBugFormTableViewController> weakSelf() { return self(); }
    Panelry::SplitViewController *enclosingSplitViewController() const;
    std::shared_ptr<PLRAnswer> answerFor(const PLRQuestion &question) const;
    bool isAttachmentSection(int section) const;
    std::vector<std::shared_ptr<PLRQuestion>> *visibleListForSection(int section);
    bool visibilityPass(const std::shared_ptr<PLRQuestion> &whyOptOut);
    void reloadKeepingSelection();
    void showAlert(const std::string &title, const std::string &message,
                   std::vector<Panelry::AlertActionRef> actions);
    void showLoadFailedAlert();
    void presentWhenSettled(const Panelry::ViewControllerRef &controller);
    void loadFromSeed();
    void didLoadProjectDetails(const std::shared_ptr<PLRProject> &project);
    void loadWhooshSound();
    Panelry::CellRef attachmentCellForRow(Panelry::TableView &tableView, Panelry::IndexPath path);
    void didSelectAttachmentRow(Panelry::IndexPath path);
    void previewAttachment(const PLRAttachmentRef &attachment, Panelry::IndexPath path);
    void dropPreview();
    void noteFailedGathering(const PLRAttachmentRef &attachment);
    void setBarItemsEnabled(bool enabled);
    void finishSubmission(std::optional<platform::URL> archive, bool withFiles);
    void endBackgroundTask();
    void closeAfterCancel();
    // The editor closes without submitting: its gathers end and its submission folder goes.
    void abandonAttachments();
    void disableRightItem();
    void dismissStack(std::function<void()> completion);
    Panelry::ViewController *stackRoot();
    void removePreviewCopies();

    double maximumUploadSize_;
    std::shared_ptr<PLRBugForm> seedBugForm_;
    std::shared_ptr<PLRFormResponse> seedFormResponse_;
    std::shared_ptr<PLRFormResponse> formResponse_;
    std::shared_ptr<PLRBugForm> bugForm_;
    std::shared_ptr<PLRAttachmentCollector> attachmentCollector_;
    std::weak_ptr<Panelry::BarButtonItem> submitButton_;
    bool isDirty_ = false;
    bool attemptedSubmission_ = false;
    bool loading_ = false; // a load is under way (viewWillAppear does not start another)
    VisibleQuestions cachedVisibleQuestions_;
    std::set<int64_t> questionIDsInErrorState_;
    std::weak_ptr<Panelry::View> loadingView_;
    uint32_t whooshSoundID_ = 0;
    std::shared_ptr<Glancer::DocumentInteractionController> docController_;
    std::optional<platform::URL> previewCopy_; // the ".txt" copy the current preview shows
    std::vector<platform::URL> previewCopies_; // every copy still on disk
    std::shared_ptr<PLRBugFormSplitViewDelegate> splitDelegate_;
    std::shared_ptr<std::optional<int>> backgroundTask_;
    platform::ObserverToken keyboardShownObserver_;
    platform::ObserverToken keyboardHiddenObserver_;
};
