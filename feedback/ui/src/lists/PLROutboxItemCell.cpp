/*
 * Binds one outbox row to one response and keeps its stage text and progress pie current. Setting
 * a response moves two observations to it, then draws it at once; later changes arrive in one
 * callback, which tells them apart by context address and reads the values afresh from the stored
 * response. The stage decides the text, its colour and whether the pie is seen, while the byte
 * counts decide only how full the pie is.
 */
#include "lists/PLROutboxItemCell.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/upload_task.h>

namespace {

// Addresses only, told apart in observeValueForKeyPath.
char progressContext;
char stageContext;

const Panelry::Color kDarkText = Panelry::Color::black();
const Panelry::Color kRed = Panelry::Color::rgba(1, 0, 0);

} // namespace

PLROutboxItemCell::PLROutboxItemCell() : PLRInboxItemCell("PLROutboxItemCell") {
    auto progress = std::make_shared<PLRRadialProgressView>(Panelry::Rect::make(0, 0, 24, 24));
    contentView()->addSubview(progress);
    progressView_ = progress;
}

PLROutboxItemCell::~PLROutboxItemCell() { stopObservingResponse(observedResponse_); }

void PLROutboxItemCell::awakeFromNib() {
    if (auto title = titleLabel())
        title->setTranslatesAutoresizingMaskIntoConstraints(false);
    if (auto area = areaLabel())
        area->setTranslatesAutoresizingMaskIntoConstraints(false);
}

void PLROutboxItemCell::setObservedResponse(const std::shared_ptr<PLRFormResponse> &response) {
    // A null on either side counts as a change. Passing null therefore ends the old observation
    // and stores null, and beginObservingResponse returns without making new tokens.
    if (!observedResponse_ || !response || observedResponse_->ID() != response->ID()) {
        if (observedResponse_)
            stopObservingResponse(observedResponse_);
        observedResponse_ = response;
        beginObservingResponse(response);
    }
    // With no response the row falls back to the look of PLRSubmissionStageNone and a progress of
    // zero, so a reused row keeps nothing of its former response.
    updateUploadStage(response ? response->localSubmissionStage() : PLRSubmissionStageNone);
    updateProgressWithFormResponse(response);
}

void PLROutboxItemCell::beginObservingResponse(const std::shared_ptr<PLRFormResponse> &response) {
    if (!response)
        return;
    // The tokens die with the cell, so the raw pointer never outlives it.
    auto forward = [this](const platform::Change &change) { observeValueForKeyPath(change); };
    bytesObservation_ =
        response->observe("uploadTask.bytesToUpload", platform::kObserveNew, forward, &progressContext);
    stageObservation_ =
        response->observe("localSubmissionStage", platform::kObserveNew, forward, &stageContext);
}

void PLROutboxItemCell::stopObservingResponse(const std::shared_ptr<PLRFormResponse> &response) {
    (void)response;
    // Both tokens go, whichever response is passed in; the argument plays no part.
    bytesObservation_.remove();
    stageObservation_.remove();
}

void PLROutboxItemCell::observeValueForKeyPath(const platform::Change &change) {
    if (change.context == &progressContext)
        updateProgressWithFormResponse(observedResponse_);
    else if (change.context == &stageContext && observedResponse_)
        updateUploadStage(observedResponse_->localSubmissionStage());
}

void PLROutboxItemCell::updateProgressWithFormResponse(const std::shared_ptr<PLRFormResponse> &response) {
    float progress = 0;
    // The fraction is uploaded over total: 250 of 1000 bytes gives 0.25. Without a task, or with a
    // total of zero or none, it stays 0, which also avoids a division by zero.
    auto task = response ? std::dynamic_pointer_cast<PLRUploadTask>(response->object("uploadTask")) : nullptr;
    if (task) {
        const int64_t total = task->integerValue("bytesToUpload").value_or(0);
        if (total != 0)
            progress = static_cast<float>(task->integerValue("bytesUploaded").value_or(0)) /
                       static_cast<float>(total);
    }
    if (auto view = progressView())
        view->setProgress(progress);
}

void PLROutboxItemCell::updateUploadStage(PLRSubmissionStage stage) {
    struct Look {
        const char *key; // nullptr: no text
        bool red;
        bool showsProgress;
    };
    // A stage with no case below keeps this look: no text, with the pie visible.
    Look look{nullptr, false, true};
    switch (stage) {
    case PLRSubmissionStageNone:
    case PLRSubmissionStageArchived:
        look = {"OUTBOX_READY_TO_UPLOAD", false, false};
        break;
    case PLRSubmissionStageUploading:
        look = {"OUTBOX_UPLOADING", false, true};
        break;
    case PLRSubmissionStageFailed:
        look = {"OUTBOX_FAILED", true, true};
        break;
    case PLRSubmissionStageAwaitingLogin:
        look = {"OUTBOX_READY_FOR_COMPLETE", false, false};
        break;
    case PLRSubmissionStageCompletionFailed:
        look = {"OUTBOX_SUBMISSION_FAILED", true, false};
        break;
    default:
        break;
    }
    if (auto area = areaLabel()) {
        area->setText(look.key ? PLRLocalizedString(look.key) : std::string());
        // The colour is set on every call, because a row that was red for a failure may next show
        // a stage that is not.
        area->setTextColor(look.red ? kRed : kDarkText);
    }
    if (auto view = progressView())
        view->setHidden(!look.showsProgress);
}
