// An outbox row: the mailbox row plus a pie of the upload's progress. It follows its response's
// upload stage and byte counts live, observing at most one response at a time.
#pragma once

#include "lists/PLRInboxItemCell.h"
#include "lists/PLRRadialProgressView.h"

#include <PlumoraData/data.h>

#include <foundation/observable.h>

class PLRFormResponse;

class PLROutboxItemCell : public PLRInboxItemCell {
public:
    PLROutboxItemCell();
    ~PLROutboxItemCell() override;
    std::string className() const override { return "PLROutboxItemCell"; }

    std::shared_ptr<PLRRadialProgressView> progressView() const { return progressView_.lock(); }
    const std::shared_ptr<PLRFormResponse> &observedResponse() const { return observedResponse_; }

    // Moves the observation only when the response is another one (by remote ID), then shows the
    // response's stage and progress in every case.
    void setObservedResponse(const std::shared_ptr<PLRFormResponse> &response);
    void updateUploadStage(PLRSubmissionStage stage);
    void updateProgressWithFormResponse(const std::shared_ptr<PLRFormResponse> &response);
    void beginObservingResponse(const std::shared_ptr<PLRFormResponse> &response);
    void stopObservingResponse(const std::shared_ptr<PLRFormResponse> &response);

    void awakeFromNib() override;

private:
    void observeValueForKeyPath(const platform::Change &change);

    std::weak_ptr<PLRRadialProgressView> progressView_;
    std::shared_ptr<PLRFormResponse> observedResponse_;
    platform::ObservationToken bytesObservation_;
    platform::ObservationToken stageObservation_;
};
