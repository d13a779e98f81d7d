// The document-interaction controller: one file's preview, shown over the view controller its
// delegate gives. The system keeps a shown preview (and so its controller) until it ends; a person
// ends it through endPreview, and tests read what each preview was shown with.
//
// Invariants: a controller shows at most one preview at a time; the delegate's did-end call comes
// once per preview shown, on the thread that ends it (the main thread).
#pragma once

#include <Panelry/system_controllers.h>
#include <Panelry/view_controller.h>

#include <foundation/url.h>

#include <any>
#include <memory>
#include <vector>

namespace Glancer {

class DocumentInteractionController;

class DocumentInteractionControllerDelegate {
public:
    virtual ~DocumentInteractionControllerDelegate() = default;
    // The controller the preview shows over; none refuses the preview.
    virtual Panelry::ViewControllerRef
    documentInteractionControllerViewControllerForPreview(DocumentInteractionController &controller) = 0;
    virtual void documentInteractionControllerDidEndPreview(DocumentInteractionController &controller) {
        (void)controller;
    }
    virtual Panelry::Rect
    documentInteractionControllerRectForPreview(DocumentInteractionController &controller) {
        (void)controller;
        return {};
    }
    virtual Panelry::ViewRef
    documentInteractionControllerViewForPreview(DocumentInteractionController &controller) {
        (void)controller;
        return nullptr;
    }
};

class DocumentInteractionController : public std::enable_shared_from_this<DocumentInteractionController> {
public:
    static std::shared_ptr<DocumentInteractionController>
    interactionControllerWithURL(const platform::URL &url);
    explicit DocumentInteractionController(const platform::URL &url);

    const platform::URL &url() const { return url_; }
    std::string name() const { return document_.name(); }
    std::shared_ptr<DocumentInteractionControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DocumentInteractionControllerDelegate> d) { delegate_ = std::move(d); }
    const std::any &annotation() const { return annotation_; }
    void setAnnotation(std::any annotation) { annotation_ = std::move(annotation); }

    // Shows the preview when the file can be previewed and the delegate gives a controller to show
    // it over; false otherwise.
    bool presentPreviewAnimated(bool animated);
    bool isPreviewShown() const { return shown_; }
    // How the last preview was shown: animated or not, over which controller, from which rectangle.
    bool previewAnimated() const { return animated_; }
    Panelry::ViewController *previewParent() const { return parent_.lock().get(); }
    Panelry::Rect previewRect() const { return rect_; }
    int presentations() const { return document_.presentations(); }
    // A person closing the preview: tells the delegate. False when no preview is shown.
    bool endPreview();

    // The previews shown now, oldest first; the last one.
    static std::vector<std::shared_ptr<DocumentInteractionController>> shownPreviews();
    static std::shared_ptr<DocumentInteractionController> currentPreview();
    // Forgets every shown preview without telling delegates (between tests).
    static void resetShownPreviews();

private:
    platform::URL url_;
    Panelry::DocumentInteractionController document_;
    std::weak_ptr<DocumentInteractionControllerDelegate> delegate_;
    std::any annotation_;
    bool shown_ = false;
    bool animated_ = false;
    std::weak_ptr<Panelry::ViewController> parent_;
    Panelry::Rect rect_;
};

} // namespace Glancer
