/*
 * Draws an attachment row from two stored values, the gathering state and the attachment type.
 * Setting either one runs updateCell, which resets the colours, lets one show method choose the
 * accessory, and then sets the icon. The accessory views are built once in commonInit and swapped
 * in and out as the state changes. The gather button and the failed label are shared between
 * standing alone and sitting inside failedView_, so they are detached before being used alone. A
 * tap on the button runs the function the editor supplied.
 */
#include "editor/PLRAttachmentTableCell.h"

#include "common/PLRImages.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/constants.h>

#include <algorithm>

namespace {

const Panelry::Color kRed = Panelry::Color::rgba(1, 0, 0);
const Panelry::Color kGray = Panelry::Color::white(0.5);
const Panelry::Color kLightGray = Panelry::Color::white(2.0 / 3.0);
const Panelry::Color kDarkText = Panelry::Color::black();

Panelry::Color tint() {
    const PLRColor &c = PLRVConstants::tintColor();
    return Panelry::Color::rgba(c.red, c.green, c.blue, c.alpha);
}

// Sizes the label to its text at once, because the failed-row layout later reads the label's frame
// to place the button beside it.
std::shared_ptr<Panelry::Label> sizedLabel(const std::string &key, Panelry::Color color) {
    auto label = Panelry::Label::make(PLRLocalizedString(key));
    label->setTextColor(color);
    label->sizeToFit();
    return label;
}

// Covers the listed types; a value outside them falls through to null, which updateCell turns into
// a row without an icon.
const char *iconName(PLRAttachmentType type) {
    switch (type) {
    case PLRAttachmentType::OnDevice:
    case PLRAttachmentType::Desktop:
        return "velomar-drafts";
    case PLRAttachmentType::Image:
        return "photoFile";
    case PLRAttachmentType::Video:
        return "videoFile";
    case PLRAttachmentType::Add:
        return "paperclip";
    }
    return nullptr;
}

} // namespace

PLRAttachmentTableCell::PLRAttachmentTableCell(Panelry::TableViewCellStyle style, std::string reuseIdentifier)
    : Panelry::TableViewCell(style, std::move(reuseIdentifier)) {
    commonInit();
}

// Builds the accessory views before any state is set, since the show methods use them without a
// null check.
void PLRAttachmentTableCell::commonInit() {
    spinner_ = std::make_shared<Panelry::ActivityIndicatorView>();
    spinner_->setStyle(2); // gray
    gatherButton_ = Panelry::Button::make(Panelry::ButtonType::System, PLRLocalizedString("GATHER"));
    gatherButton_->sizeToFit();
    // The button lives as long as the cell; the cell is not kept alive by its own button.
    gatherButton_->addTarget([this](Panelry::Control &) { gather(); }, Panelry::kEventTouchUpInside);
    gatherOnKestrumLabel_ = sizedLabel("REQUIRED", kRed);
    doneLabel_ = sizedLabel("DONE", kGray);
    failedLabel_ = sizedLabel("GATHER_FAILED", kRed);
    failedView_ = Panelry::View::make();
}

// Keeps the spinner square at half the row's height, so a row 44 high gets a 22 by 22 spinner. It
// is recomputed on each layout because the height can change.
void PLRAttachmentTableCell::layoutSubviews() {
    Panelry::TableViewCell::layoutSubviews();
    double side = bounds().height() / 2;
    spinner_->setFrame(Panelry::Rect::make(0, 0, side, side));
}

// Does nothing until a gather function has been set, so an early tap is harmless.
void PLRAttachmentTableCell::gather() {
    if (gatherFunction_)
        gatherFunction_();
}

void PLRAttachmentTableCell::setGatherState(PLRGatherState state) {
    gatherState_ = state;
    updateCell();
}

void PLRAttachmentTableCell::setAttachmentType(PLRAttachmentType type) {
    attachmentType_ = type;
    updateCell();
}

// Must run after each change to the state or the type. The gatherable flag has no redraw of its
// own, which is why it has to be set before the state.
void PLRAttachmentTableCell::updateCell() {
    // Colours go back to their defaults first, because the Button state changes both and a cell
    // can move from that state to another.
    imageView()->setTintColor(tint());
    textLabel()->setTextColor(kDarkText);
    switch (gatherState_) {
    case PLRGatherState::Gathering:
        showGatheringState();
        break;
    case PLRGatherState::Gathered:
        showGatheredState();
        break;
    case PLRGatherState::Failed:
        showFailedToGatherState();
        break;
    case PLRGatherState::Button:
        showButtonState();
        // Overrides the tint set at the top; showButtonState itself colours only the text.
        imageView()->setTintColor(kLightGray);
        break;
    default:
        showNotGatheredState();
        break;
    }
    const char *icon = iconName(attachmentType_);
    imageView()->setImage(icon ? PLRImageNamed(icon) : nullptr);
}

void PLRAttachmentTableCell::showGatheringState() {
    spinner_->startAnimating();
    setAccessoryView(spinner_);
}

// Clears the custom accessory view left by an earlier state before asking for the standard
// disclosure arrow.
void PLRAttachmentTableCell::showGatheredState() {
    spinner_->stopAnimating();
    setAccessoryView(nullptr);
    setAccessoryType(Panelry::CellAccessory::DisclosureIndicator);
}

void PLRAttachmentTableCell::showFailedToGatherState() {
    spinner_->stopAnimating();
    // The failure is shown for on-device rows alone; rows of the other types get the done label in
    // this state.
    if (attachmentType_ != PLRAttachmentType::OnDevice) {
        setAccessoryView(doneLabel_);
        return;
    }
    if (!gatherable_) {
        // The label may still be a child of failedView_ from an earlier failure that could be
        // retried, so it is detached before it becomes the accessory itself.
        failedLabel_->removeFromSuperview();
        setAccessoryView(failedLabel_);
        return;
    }
    // A failed gather can be tried again from the row: the failure next to the gather button.
    setAccessoryView(nullptr);
    // Places label and button side by side with a gap of 8, each centred in the taller one's
    // height. A label of 80 by 20 and a button of 60 by 30 give a height of 30, the label at (0,
    // 5), the button at (88, 0) and a container of 148 by 30.
    auto label = failedLabel_->frame().size;
    auto button = gatherButton_->frame().size;
    double height = std::max(label.height, button.height);
    failedLabel_->setFrame(Panelry::Rect::make(0, (height - label.height) / 2, label.width, label.height));
    gatherButton_->setFrame(
        Panelry::Rect::make(label.width + 8, (height - button.height) / 2, button.width, button.height));
    failedView_->setFrame(Panelry::Rect::make(0, 0, label.width + 8 + button.width, height));
    failedView_->addSubview(failedLabel_);
    failedView_->addSubview(gatherButton_);
    setAccessoryView(failedView_);
}

void PLRAttachmentTableCell::showButtonState() {
    spinner_->stopAnimating();
    textLabel()->setTextColor(tint());
    setAccessoryView(nullptr);
    setAccessoryType(Panelry::CellAccessory::None);
}

void PLRAttachmentTableCell::showNotGatheredState() {
    spinner_->stopAnimating();
    if (attachmentType_ == PLRAttachmentType::OnDevice) {
        // After a failed gather the button may still sit inside failedView_; it must leave that
        // container before it can be the accessory on its own.
        gatherButton_->removeFromSuperview();
        setAccessoryView(gatherButton_);
    } else if (attachmentType_ == PLRAttachmentType::Desktop) {
        setAccessoryView(gatherOnKestrumLabel_);
    }
}
