// The editor's attachment section: the rows of the collector, gathering with its failure note,
// previews and the folder browser, removal, and the picture and video picker.
#include "editor/PLRBugFormTableViewController.h"

#include "common/PLRVDetailViewController.h"
#include "editor/PLRAttachmentTableCell.h"
#include "editor/PLRBugFormAttachmentPreview.h"
#include "editor/PLRBugFormFileBrowserTableViewController.h"
#include "editor/PLRImagePickerController.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/catalogue_files.h>
#include <PlumoraData/form_response.h>

#include <Panelry/alert.h>
#include <Panelry/containers.h>
#include <Panelry/image_picker.h>

#include <foundation/format.h>
#include <foundation/type_identifiers.h>

#include <algorithm>

namespace {

std::optional<Panelry::IndexPath> annotatedPath(const Glancer::DocumentInteractionController &controller) {
    if (const auto *path = std::any_cast<Panelry::IndexPath>(&controller.annotation()))
        return *path;
    return std::nullopt;
}

} // namespace

Panelry::CellRef PLRBugFormTableViewController::attachmentCellForRow(Panelry::TableView &tableView,
                                                                     Panelry::IndexPath path) {
    if (!attachmentCollector_ || path.row < 0 ||
        static_cast<size_t>(path.row) >= attachmentCollector_->attachments().size())
        return nullptr;
    auto cell = std::dynamic_pointer_cast<PLRAttachmentTableCell>(
        tableView.dequeueReusableCell(kAttachmentCellIdentifier, path));
    if (!cell)
        return nullptr;
    const auto &attachment = attachmentCollector_->attachments()[static_cast<size_t>(path.row)];
    cell->setSelectionStyle(0);
    cell->textLabel()->setText(attachment->displayName);
    const bool refused = attachment->requirement && attachment->requirement->isRefused();
    cell->setGatherable(!refused);
    cell->setAttachmentType(attachment->attachmentType);
    cell->setGatherState(attachment->gatherState);
    cell->setGatherFunction(nullptr);
    if (attachment->attachmentType == PLRAttachmentType::OnDevice && !refused) {
        auto editor = self();
        // The row holds the editor, as the table that holds the row is the editor's own.
        std::weak_ptr<PLRBugFormTableViewController> weak = editor;
        cell->setGatherFunction([weak, path] {
            if (auto e = weak.lock())
                e->gatherAttachmentsForIndexPath(path);
        });
    }
    return cell;
}

void PLRBugFormTableViewController::gatherAttachmentsForIndexPath(std::optional<Panelry::IndexPath> path) {
    if (!path || !attachmentCollector_ || !formResponse_ || path->row < 0 ||
        static_cast<size_t>(path->row) >= attachmentCollector_->attachments().size())
        return;
    auto attachment = attachmentCollector_->attachments()[static_cast<size_t>(path->row)];
    attachment->gatherState = PLRGatherState::Gathering;
    tableView()->reloadRows({*path}, Panelry::TableRowAnimation::Automatic);
    auto weak = weakSelf();
    attachmentCollector_->gatherFilesForAttachment(
        attachment, platform::Value(formResponse_->answersDictionary()), [weak, attachment] {
            auto editor = weak.lock();
            if (!editor)
                return;
            editor->attachedFilesDidChange();
            if (attachment->gatherState == PLRGatherState::Failed)
                editor->noteFailedGathering(attachment);
        });
}

void PLRBugFormTableViewController::noteFailedGathering(const PLRAttachmentRef &attachment) {
    showAlert(PLRLocalizedString("FAILED_TO_GATHER"), PLRLocalizedString("FAILED_TO_GATHER_MESSAGE"),
              {Panelry::AlertAction::make("OK", Panelry::AlertActionStyle::Default)});
    auto question = bugForm_ ? bugForm_->questionWithRole(PLRRoleWhyOptOut) : nullptr;
    auto answer = question ? answerFor(*question) : nullptr;
    if (!answer)
        return;
    auto values = answer->values().value_or(platform::Value::Array{});
    std::string name =
        attachment->requirement ? attachment->requirement->name().value_or("") : attachment->displayName;
    values.push_back(platform::Value(platform::format("The %@ diagnostic found no files to gather.", name)));
    answer->setValues(platform::Value(std::move(values)));
}

void PLRBugFormTableViewController::didSelectAttachmentRow(Panelry::IndexPath path) {
    if (!attachmentCollector_ || path.row < 0 ||
        static_cast<size_t>(path.row) >= attachmentCollector_->attachments().size())
        return;
    auto attachment = attachmentCollector_->attachments()[static_cast<size_t>(path.row)];
    switch (attachment->attachmentType) {
    case PLRAttachmentType::Add: {
        auto picker = std::make_shared<PLRImagePickerController>();
        picker->setSourceType(0);
        picker->setMediaTypes(Panelry::availableMediaTypesForSourceType(0));
        auto weak = weakSelf();
        picker->setHandlers(
            [weak](Panelry::ImagePickerController &p, const platform::Value::Dictionary &info) {
                if (auto editor = weak.lock())
                    editor->imagePickerControllerDidFinishPickingMediaWithInfo(p, info);
            },
            [weak](Panelry::ImagePickerController &p) {
                if (auto editor = weak.lock())
                    editor->imagePickerControllerDidCancel(p);
            });
        presentWhenSettled(picker);
        return;
    }
    case PLRAttachmentType::Desktop:
        showAlert(PLRLocalizedString("GATHER_ON_KESTRUM"), PLRLocalizedString("GATHER_ON_KESTRUM_MESSAGE"),
                  {Panelry::AlertAction::make("OK", Panelry::AlertActionStyle::Default)});
        return;
    default:
        break;
    }
    if (!attachment->fileURL)
        return;
    if (PLRBugFormFileBrowserTableViewController::isDirectory(*attachment->fileURL)) {
        auto browser = PLRBugFormFileBrowserTableViewController::make(*attachment->fileURL);
        showDetailViewController(Panelry::NavigationController::make(browser), self());
        return;
    }
    previewAttachment(attachment, path);
}

void PLRBugFormTableViewController::previewAttachment(const PLRAttachmentRef &attachment,
                                                      Panelry::IndexPath path) {
    const platform::URL &location = *attachment->fileURL;
    if (!PLRBugFormAttachmentPreview::canPreviewItem(location))
        return;
    platform::URL shown = location;
    if (PLRBugFormAttachmentPreview::previewsAsText(location)) {
        shown = PLRBugFormAttachmentPreview::textFileForURL(location);
        previewCopies_.push_back(shown);
    }
    docController_ = Glancer::DocumentInteractionController::interactionControllerWithURL(shown);
    docController_->setDelegate(std::weak_ptr<Glancer::DocumentInteractionControllerDelegate>(self()));
    docController_->setAnnotation(path);
    auto *split = enclosingSplitViewController();
    if (split && split->viewControllers().size() == 2) {
        docController_->presentPreviewAnimated(false);
        auto secondary = split->viewControllers().back();
        auto *nav = dynamic_cast<Panelry::NavigationController *>(secondary.get());
        if (auto top = nav ? nav->topViewController() : secondary)
            top->navigationItem().setHidesBackButton(true);
    } else {
        docController_->presentPreviewAnimated(true);
    }
}

void PLRBugFormTableViewController::dropPreview() { docController_.reset(); }

bool PLRBugFormTableViewController::canEditRow(Panelry::TableView &tableView, Panelry::IndexPath path) {
    auto cell = std::dynamic_pointer_cast<PLRAttachmentTableCell>(tableView.cellForRow(path));
    if (!cell || !isAttachmentSection(path.section) || !attachmentCollector_ || path.row < 0 ||
        static_cast<size_t>(path.row) >= attachmentCollector_->attachments().size())
        return false;
    return attachmentCollector_->attachments()[static_cast<size_t>(path.row)]->fileURL.has_value();
}

void PLRBugFormTableViewController::commitEditingStyle(Panelry::TableView &tableView,
                                                       Panelry::CellEditingStyle style,
                                                       Panelry::IndexPath path) {
    if (style == Panelry::CellEditingStyle::Delete && attachmentCollector_ &&
        isAttachmentSection(path.section) && path.row >= 0 &&
        static_cast<size_t>(path.row) < attachmentCollector_->attachments().size()) {
        auto attachment = attachmentCollector_->attachments()[static_cast<size_t>(path.row)];
        attachmentCollector_->removeAttachment(attachment);
        if (docController_) {
            dropPreview();
            // The removed file's preview gives way to the empty detail pane.
            showDetailViewController(
                Panelry::NavigationController::make(std::make_shared<PLREmptyViewController>()), self());
        }
        tableView.reloadData();
    }
    tableView.setEditing(false, false);
}

void PLRBugFormTableViewController::reloadParent() { tableView()->reloadData(); }

void PLRBugFormTableViewController::imagePickerControllerDidFinishPickingMediaWithInfo(
    Panelry::ImagePickerController &picker, const platform::Value::Dictionary &info) {
    auto find = [&](const char *key) -> const platform::Value * {
        auto it = info.find(key);
        return it == info.end() ? nullptr : &it->second;
    };
    const platform::Value *type = find(Panelry::kImagePickerMediaType);
    const std::string *typeText = type ? type->asText() : nullptr;
    if (attachmentCollector_ && typeText) {
        if (*typeText == platform::kTypeImage) {
            const platform::Value *image = find(Panelry::kImagePickerOriginalImage);
            const platform::Data *png = image ? image->asData() : nullptr;
            attachmentCollector_->addImage(png ? std::optional<platform::Data>(*png) : std::nullopt);
        } else if (*typeText == platform::kTypeMovie) {
            const platform::Value *movie = find(Panelry::kImagePickerMediaURL);
            const std::string *movieText = movie ? movie->asText() : nullptr;
            if (auto url = movieText ? platform::URL::fromString(*movieText) : std::nullopt)
                attachmentCollector_->addVideo(*url);
        }
    }
    picker.dismissViewControllerAnimated(true);
}

void PLRBugFormTableViewController::imagePickerControllerDidCancel(Panelry::ImagePickerController &picker) {
    picker.dismissViewControllerAnimated(true);
}

// ---- Preview delegate ----

Panelry::ViewControllerRef
PLRBugFormTableViewController::documentInteractionControllerViewControllerForPreview(
    Glancer::DocumentInteractionController &) {
    auto *split = enclosingSplitViewController();
    if (!split || split->viewControllers().empty())
        return shared_from_this();
    return split->viewControllers().back();
}

void PLRBugFormTableViewController::documentInteractionControllerDidEndPreview(
    Glancer::DocumentInteractionController &controller) {
    if (auto path = annotatedPath(controller))
        tableView()->deselectRow(*path, true);
    // A text copy lives only as long as its preview.
    auto copy = std::find(previewCopies_.begin(), previewCopies_.end(), controller.url());
    if (copy != previewCopies_.end()) {
        PLRBugFormAttachmentPreview::removeTextFile(*copy);
        previewCopies_.erase(copy);
    }
    if (docController_.get() == &controller)
        docController_.reset();
}

Panelry::Rect PLRBugFormTableViewController::documentInteractionControllerRectForPreview(
    Glancer::DocumentInteractionController &controller) {
    auto view = documentInteractionControllerViewForPreview(controller);
    return view ? view->frame() : Panelry::Rect{};
}

Panelry::ViewRef PLRBugFormTableViewController::documentInteractionControllerViewForPreview(
    Glancer::DocumentInteractionController &controller) {
    auto path = annotatedPath(controller);
    auto cell = path ? tableView()->cellForRow(*path) : nullptr;
    return cell ? cell->imageView() : nullptr;
}

void PLRBugFormTableViewController::removePreviewCopies() {
    for (const auto &copy : previewCopies_)
        PLRBugFormAttachmentPreview::removeTextFile(copy);
    previewCopies_.clear();
}
