// VKRDisplayViewController: the display pattern screen. The downloaded images lie side by side on
// a paging scroll view at maximum brightness, with a last page that confirms the end. On an image
// a one-finger tap marks a square of the minimum size around the finger and a one-finger drag a
// rectangle; a tap on a mark asks whether to remove it. Only two-finger swipes turn the pages.
// "DONE" ends the test: 0 without marks, 1 with one entry per mark.
//
// Invariants:
// - The brightness is the one from before the screen once it ends, is cancelled or disappears.
// - Tags start at 1 and are never reused; each mark has one entry in allResults while it shows.
// - On the last page taps and drags mark nothing; after the end or a cancel nothing changes.
#pragma once

#include "VKRDisplayTestViews.h"
#include "VKRTestViewController.h"

#include <Panelry/controls.h>
#include <Panelry/gesture.h>
#include <Panelry/scroll_view.h>

#include <foundation/url.h>
#include <foundation/value.h>

#include <memory>
#include <string>
#include <vector>

namespace Diagnostics {

inline constexpr int64_t kVKRDisplayTestID = 3906;

class VKRDisplayViewController : public VKRTestViewController, public Panelry::ScrollViewDelegate {
public:
    // Nil when a parameter is missing (status -1 written, the brightness restored, the test told).
    static std::shared_ptr<VKRDisplayViewController>
    make(std::shared_ptr<VKRTestOperation> test, bool fullScreen, std::vector<platform::URL> images,
         std::weak_ptr<VKRTestViewControllerDelegate> delegate);
    using VKRTestViewController::VKRTestViewController;
    std::string className() const override { return "VKRDisplayViewController"; }

    bool parameterize(const platform::Value &parameters);
    void viewDidLoad() override;
    void viewDidDisappear(bool animated) override;

    void scrollViewDidEndDecelerating(Panelry::ScrollView &scrollView) override;
    void panOccurred(Panelry::PanGestureRecognizer &pan);
    void tapOccurred(Panelry::TapGestureRecognizer &tap);
    void removeShape(const std::shared_ptr<ShapeView> &mark);
    void removeResultWithTag(int32_t tag);
    void endTestWithStatusCode(int status);

    const std::vector<platform::URL> &testImages() const { return testImages_; }
    int32_t page() const { return page_; }
    int32_t currentTag() const { return currentTag_; }
    const platform::Value &allResults() const { return allResults_; }
    const std::shared_ptr<Panelry::ScrollView> &scrollView() const { return scrollView_; }
    const std::vector<std::shared_ptr<VKRDisplayTestImageView>> &imageViews() const { return imageViews_; }
    const std::shared_ptr<VKRDisplayTestImageView> &currentImageView() const { return currentImageView_; }
    const std::shared_ptr<Panelry::PanGestureRecognizer> &panGesture() const { return panGesture_; }
    const std::shared_ptr<Panelry::TapGestureRecognizer> &tapGesture() const { return tapGesture_; }
    float originalScreenBrightness() const { return originalScreenBrightness_; }

protected:
    void screenWillCancel() override;

private:
    void saveAndMaximizeBrightness();
    void resetBrightness();
    void setupView();
    void addConfirmPage(double width, double height);
    template <typename Recognizer>
    std::shared_ptr<Recognizer> addRecognizer(void (VKRDisplayViewController::*handler)(Recognizer &));
    void addPanGesture();
    void addTapGesture();
    void updateSelectedRegionOnScreen();
    void addedRectangleView();
    void parseResults();

    std::vector<platform::URL> testImages_;
    Panelry::Color drawColor_;
    float minimumSquareLength_ = 0;
    bool randomizeImageOrder_ = false;
    int32_t currentTag_ = 1;
    int32_t page_ = 0;
    std::vector<std::shared_ptr<VKRDisplayTestImageView>> imageViews_;
    std::shared_ptr<VKRDisplayTestImageView> currentImageView_;
    std::shared_ptr<Panelry::ContentUnavailableView> confirmPageView_;
    Panelry::Rect rectangle_;
    Panelry::Point originPoint_;
    platform::Value allResults_ = platform::Value::array();
    float originalScreenBrightness_ = 0;
    std::shared_ptr<Panelry::PanGestureRecognizer> panGesture_;
    std::shared_ptr<Panelry::TapGestureRecognizer> tapGesture_;
    std::shared_ptr<Panelry::ScrollView> scrollView_;
    bool ended_ = false;
};

} // namespace Diagnostics
