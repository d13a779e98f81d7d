// The editor's row for one attachment: an icon by attachment type and an accessory by gathering
// state (gather button, spinner, disclosure, "DONE", "REQUIRED", or the failed label with the
// button to gather again).
#pragma once

#include <PlumoraData/attachment_collector.h>

#include <Panelry/controls.h>
#include <Panelry/table_view.h>

#include <functional>
#include <memory>
#include <string>

class PLRAttachmentTableCell : public Panelry::TableViewCell {
public:
    static constexpr const char *kReuseIdentifier = "AttachmentCell";
    PLRAttachmentTableCell(Panelry::TableViewCellStyle style, std::string reuseIdentifier);
    std::string className() const override { return "PLRAttachmentTableCell"; }

    PLRGatherState gatherState() const { return gatherState_; }
    void setGatherState(PLRGatherState state);
    PLRAttachmentType attachmentType() const { return attachmentType_; }
    void setAttachmentType(PLRAttachmentType type);
    const std::function<void()> &gatherFunction() const { return gatherFunction_; }
    void setGatherFunction(std::function<void()> function) { gatherFunction_ = std::move(function); }
    // Whether a failed row offers to gather again (a requirement the portal sent unusable cannot
    // be gathered at all); set before the state.
    void setGatherable(bool gatherable) { gatherable_ = gatherable; }

    const std::shared_ptr<Panelry::ActivityIndicatorView> &spinner() const { return spinner_; }
    const std::shared_ptr<Panelry::Button> &gatherButton() const { return gatherButton_; }
    const std::shared_ptr<Panelry::Label> &gatherOnKestrumLabel() const { return gatherOnKestrumLabel_; }
    const std::shared_ptr<Panelry::Label> &doneLabel() const { return doneLabel_; }
    // A failed on-device row: the red "GATHER_FAILED" label and the gather button, side by side.
    const Panelry::ViewRef &failedView() const { return failedView_; }
    const std::shared_ptr<Panelry::Label> &failedLabel() const { return failedLabel_; }

    void gather();
    void updateCell();
    void showNotGatheredState();
    void showGatheringState();
    void showGatheredState();
    void showFailedToGatherState();
    void showButtonState();
    void layoutSubviews() override;

private:
    void commonInit();
    PLRGatherState gatherState_ = PLRGatherState::NotGathered;
    PLRAttachmentType attachmentType_ = PLRAttachmentType::Add;
    std::function<void()> gatherFunction_;
    bool gatherable_ = true;
    std::shared_ptr<Panelry::ActivityIndicatorView> spinner_;
    std::shared_ptr<Panelry::Button> gatherButton_;
    std::shared_ptr<Panelry::Label> gatherOnKestrumLabel_;
    std::shared_ptr<Panelry::Label> doneLabel_;
    std::shared_ptr<Panelry::Label> failedLabel_;
    Panelry::ViewRef failedView_;
};
