/*
 * Shows the test images as pages of a horizontal scroll view at full brightness and lets the user
 * mark faults by tapping or dragging. Each mark is both a view on the page and an entry in
 * allResults_, tied together by a tag, so removing one must remove the other. A last page after
 * the images holds the button that ends the test. Every ending sets ended_, which makes later
 * gestures and answers do nothing, and puts the old brightness back.
 */
#include "VKRDisplayViewController.h"

#include "VKRScreenTestShuffle.h"

#include <VKRHexColor.h>
#include <VKRLogging.h>

#include <Panelry/alert.h>
#include <Panelry/application.h>

#include <foundation/files.h>

#include <cmath>

namespace Diagnostics {

namespace {

Panelry::Screen &mainScreen() { return Panelry::Application::shared().screen(); }

} // namespace

// Builds a screen that is ready to show, or returns null after ending the test with -1 when the
// parameters are unusable. The caller must expect null.
std::shared_ptr<VKRDisplayViewController>
VKRDisplayViewController::make(std::shared_ptr<VKRTestOperation> test, bool fullScreen,
                               std::vector<platform::URL> images,
                               std::weak_ptr<VKRTestViewControllerDelegate> delegate) {
    auto screen =
        std::make_shared<VKRDisplayViewController>(std::move(test), fullScreen, std::move(delegate));
    // This comes before the parameter check, because the failure path restores the brightness and
    // needs the saved value.
    screen->saveAndMaximizeBrightness();
    if (!screen->parameterize(screen->parameters())) {
        screen->endTestWithStatusCode(-1);
        return nullptr;
    }
    // Shuffling happens here, before any view exists, so page numbers index testImages_ and
    // imageViews_ alike.
    screen->testImages_ = screen->randomizeImageOrder_ ? VKRShuffled(std::move(images)) : std::move(images);
    screen->imageViews_.reserve(screen->testImages_.size());
    screen->resetRecord();
    return screen;
}

// Reads the three settings and returns false if one is missing or of the wrong type. The members
// are assigned after all three have passed, so a refusal changes nothing.
bool VKRDisplayViewController::parameterize(const platform::Value &parameters) {
    const auto *color = parameters["drawColor"].asText();
    const platform::Value &length = parameters["minimumSquareLength"];
    auto randomize = parameters["randomizeImageOrder"].asBool();
    if (!color || !length.isNumber() || !randomize)
        return false;
    drawColor_ = colorWithHexValue(*color);
    minimumSquareLength_ = static_cast<float>(length.asDouble().value_or(0));
    randomizeImageOrder_ = *randomize;
    return true;
}

// Must run once per screen: a second call would save 1.0 as the original, and the user's own
// brightness would be lost.
void VKRDisplayViewController::saveAndMaximizeBrightness() {
    originalScreenBrightness_ = static_cast<float>(mainScreen().brightness());
    mainScreen().setBrightness(1.0);
}

// Can be called repeatedly, as it just sets the saved value again; ending and then disappearing
// does so.
void VKRDisplayViewController::resetBrightness() { mainScreen().setBrightness(originalScreenBrightness_); }

void VKRDisplayViewController::viewDidLoad() {
    VKRTestViewController::viewDidLoad();
    view()->setBackgroundColor(Panelry::Color::black());
    setupView();
    addPanGesture();
    addTapGesture();
}

// Covers a screen that goes away without the test being ended or cancelled.
void VKRDisplayViewController::viewDidDisappear(bool animated) {
    VKRTestViewController::viewDidDisappear(animated);
    resetBrightness();
}

void VKRDisplayViewController::setupView() {
    const double width = view()->bounds().width(), height = view()->bounds().height();
    const size_t count = testImages_.size();
    scrollView_ = std::make_shared<Panelry::ScrollView>(view()->frame());
    // One page more than there are images: three images at a width of 320 give 1280, with the
    // closing page starting at 960.
    scrollView_->setContentSize({width * static_cast<double>(count + 1), height});
    scrollView_->setPagingEnabled(true);
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setShowsVerticalScrollIndicator(false);
    scrollView_->setDelegate(std::static_pointer_cast<VKRDisplayViewController>(shared_from_this()));
    // Scrolling takes two fingers, which leaves the one-finger drag free for drawing marks.
    scrollView_->panGestureRecognizer()->setMinimumNumberOfTouches(2);
    for (size_t i = 0; i < count; ++i) {
        auto imageView = std::make_shared<VKRDisplayTestImageView>(
            Panelry::Rect::make(static_cast<double>(i) * width, 0, width, height));
        auto bytes = platform::files::readFile(testImages_[i].path());
        // A file that cannot be read still gets its page, just without an image; skipping it would
        // shift the page numbers against testImages_.
        imageView->setImage(bytes.ok() ? Panelry::Image::fromPNGData(*bytes, mainScreen().scale()) : nullptr);
        // The outline layer has a clear fill, so the image stays visible inside the mark being
        // dragged.
        imageView->drawableView =
            std::make_shared<DrawableView>(mainScreen().bounds(), Panelry::Color::clear(), drawColor_);
        imageView->addSubview(imageView->drawableView);
        imageView->setUserInteractionEnabled(true);
        imageViews_.push_back(imageView);
        scrollView_->addSubview(imageView);
    }
    view()->addSubview(scrollView_);
    addConfirmPage(width, height);
    currentImageView_ = imageViews_.empty() ? nullptr : imageViews_.front();
}

void VKRDisplayViewController::addConfirmPage(double width, double height) {
    confirmPageView_ = std::make_shared<Panelry::ContentUnavailableView>(
        Panelry::Rect::make(static_cast<double>(testImages_.size()) * width, 0, width, height));
    confirmPageView_->setConfiguration(text("DISPLAY_TOOL_COMPLETED"), text("SWIPE_RIGHT_TO_PREVIOUS_SCREEN"),
                                       "");
    confirmPageView_->setBackgroundColor(Panelry::Color::whiteColor());
    // The screen owns this page and the page owns the button's closure, so a strong reference here
    // would keep the screen alive for good.
    std::weak_ptr<VKRDisplayViewController> weak =
        std::static_pointer_cast<VKRDisplayViewController>(shared_from_this());
    confirmPageView_->setButton(text("DONE"), [weak] {
        // Status 1 means at least one mark remains at this moment, 0 that there is none; marks
        // that were removed do not count.
        if (auto self = weak.lock())
            self->endTestWithStatusCode(self->allResults_.size() > 0 ? 1 : 0);
    });
    scrollView_->addSubview(confirmPageView_);
}

// A recogniser on the screen's view calling one of its handlers (the screen holds it weakly).
template <typename Recognizer>
std::shared_ptr<Recognizer>
VKRDisplayViewController::addRecognizer(void (VKRDisplayViewController::*handler)(Recognizer &)) {
    std::weak_ptr<VKRDisplayViewController> weak =
        std::static_pointer_cast<VKRDisplayViewController>(shared_from_this());
    // The cast holds because the closure is given to a recogniser of exactly this type.
    auto recognizer = std::make_shared<Recognizer>([weak, handler](Panelry::GestureRecognizer &fired) {
        if (auto self = weak.lock())
            ((*self).*handler)(static_cast<Recognizer &>(fired));
    });
    view()->addGestureRecognizer(recognizer);
    return recognizer;
}

void VKRDisplayViewController::addPanGesture() {
    panGesture_ = addRecognizer(&VKRDisplayViewController::panOccurred);
    // Exactly one finger, so a two-finger scroll does not draw as well.
    panGesture_->setMinimumNumberOfTouches(1);
    panGesture_->setMaximumNumberOfTouches(1);
}

void VKRDisplayViewController::addTapGesture() {
    tapGesture_ = addRecognizer(&VKRDisplayViewController::tapOccurred);
    tapGesture_->setNumberOfTapsRequired(1);
    tapGesture_->setNumberOfTouchesRequired(1);
}

void VKRDisplayViewController::scrollViewDidEndDecelerating(Panelry::ScrollView &scrollView) {
    if (ended_)
        return;
    const double width = scrollView.bounds().width();
    // Without a width the division below has no meaning.
    if (width <= 0)
        return;
    // Rounds to the nearest page. With a width of 320, an offset of 640 gives floor(480 / 320) + 1
    // = 2, and an offset of 150 gives floor(-10 / 320) + 1 = 0.
    page_ = static_cast<int32_t>(std::floor((scrollView.contentOffset().x - width / 2) / width)) + 1;
    // The closing page has the number imageViews_.size() and so is not an image. Marking is
    // switched off there, which keeps a tap on that page from adding a mark.
    const bool onImage = page_ >= 0 && static_cast<size_t>(page_) < imageViews_.size();
    panGesture_->setEnabled(onImage);
    tapGesture_->setEnabled(onImage);
    if (onImage)
        currentImageView_ = imageViews_[static_cast<size_t>(page_)];
}

// A tap leaves a square of the minimum size centred on the finger: with a side of 40, a tap at
// (100, 200) gives a square from (80, 180) to (120, 220).
void VKRDisplayViewController::tapOccurred(Panelry::TapGestureRecognizer &tap) {
    if (ended_ || tap.state() != Panelry::GestureState::Ended)
        return;
    const Panelry::Point at = tap.locationInView(view().get());
    const double side = minimumSquareLength_;
    originPoint_ = at;
    rectangle_ = Panelry::Rect::make(at.x - side / 2, at.y - side / 2, side, side);
    addedRectangleView();
}

// Follows one drag: the start fixes the origin, each move recomputes and outlines the rectangle,
// and lifting the finger turns it into a mark.
void VKRDisplayViewController::panOccurred(Panelry::PanGestureRecognizer &pan) {
    if (ended_ || !currentImageView_)
        return;
    const Panelry::Point at = pan.locationInView(view().get());
    if (pan.state() == Panelry::GestureState::Began) {
        originPoint_ = at;
        return;
    }
    if (pan.state() == Panelry::GestureState::Ended) {
        // The outline is switched off before the mark is added, or it would stay visible
        // underneath it.
        currentImageView_->drawableView->shouldDraw = false;
        currentImageView_->drawableView->setNeedsDisplay();
        addedRectangleView();
        return;
    }
    // The mark spans from where the drag began to the finger, never less than the minimum on a
    // side, growing away from the start in the drag's direction.
    const double side = minimumSquareLength_;
    // Gives the left or top edge. With a side of 40 and a start at 100, a finger at 90 gives 60,
    // so the mark covers 60 to 100; at 120 it gives 100, and at 30 it gives 30 with a length of
    // 70.
    auto edge = [side](double origin, double finger) {
        if (std::abs(finger - origin) < side)
            return finger < origin ? origin - side : origin;
        return std::min(origin, finger);
    };
    rectangle_ = Panelry::Rect::make(edge(originPoint_.x, at.x), edge(originPoint_.y, at.y),
                                     std::max(std::abs(at.x - originPoint_.x), side),
                                     std::max(std::abs(at.y - originPoint_.y), side));
    updateSelectedRegionOnScreen();
}

// Copies the current rectangle to the page's drawing layer and asks for a redraw. The caller must
// have made sure there is a current image view.
void VKRDisplayViewController::updateSelectedRegionOnScreen() {
    auto &drawing = *currentImageView_->drawableView;
    drawing.originPoint = originPoint_;
    drawing.rectangle = rectangle_;
    drawing.shouldDraw = true;
    drawing.setNeedsDisplay();
}

// Turns rectangle_ into a mark on the current page and adds the matching entry to the results.
// Taps and drags both end here.
void VKRDisplayViewController::addedRectangleView() {
    if (!currentImageView_)
        return;
    auto mark = ShapeView::rectangleWithFrame(rectangle_, drawColor_, Panelry::Color::clear());
    // The counter only goes up here, so a removed mark's tag is not handed to the next one.
    const int32_t tag = currentTag_++;
    mark->setTag(tag);
    std::weak_ptr<VKRDisplayViewController> weak =
        std::static_pointer_cast<VKRDisplayViewController>(shared_from_this());
    // The mark owns its recogniser, so a closure that owned the mark would keep both alive for
    // ever.
    std::weak_ptr<ShapeView> weakMark = mark;
    mark->addGestureRecognizer(std::make_shared<Panelry::TapGestureRecognizer>([weak, weakMark](auto &) {
        auto self = weak.lock();
        auto target = weakMark.lock();
        if (self && target)
            self->removeShape(target);
    }));
    currentImageView_->addSubview(mark);
    // A negative page is raised to 0 before the cast, since as an unsigned number it would become
    // huge and miss the image.
    const size_t page = static_cast<size_t>(std::max(page_, 0));
    const std::string image = page < testImages_.size() ? testImages_[page].lastPathComponent() : "";
    // The brightness is the one at the time of marking. The tag serves removal alone and is taken
    // out before the results are written.
    allResults_.append(platform::Value::dictionary({{"xPos", rectangle_.origin.x},
                                                    {"yPos", rectangle_.origin.y},
                                                    {"width", rectangle_.size.width},
                                                    {"height", rectangle_.size.height},
                                                    {"image", image},
                                                    {"tag", tag},
                                                    {"brightness", mainScreen().brightness()}}));
}

// Asks before removing a mark. The mark is filled with the drawing colour while the question is
// up, to show which one is meant, and cancelling clears it again.
void VKRDisplayViewController::removeShape(const std::shared_ptr<ShapeView> &mark) {
    if (ended_)
        return;
    mark->setBackgroundColor(drawColor_);
    auto question = Panelry::AlertController::make(text("REMOVE_ITEM"), "", Panelry::AlertStyle::Alert);
    std::weak_ptr<VKRDisplayViewController> weak =
        std::static_pointer_cast<VKRDisplayViewController>(shared_from_this());
    std::weak_ptr<ShapeView> weakMark = mark;
    question->addAction(Panelry::AlertAction::make(text("REMOVE"), Panelry::AlertActionStyle::Destructive,
                                                   [weak, weakMark](Panelry::AlertAction &) {
                                                       auto self = weak.lock();
                                                       auto target = weakMark.lock();
                                                       // The test may have ended while the question was
                                                       // open; by then the results are written, so mark and
                                                       // entry both stay.
                                                       if (!self || !target || self->ended_)
                                                           return;
                                                       target->removeFromSuperview();
                                                       self->removeResultWithTag(target->tag());
                                                   }));
    question->addAction(Panelry::AlertAction::make(
        text("CANCEL"), Panelry::AlertActionStyle::Default, [weakMark](Panelry::AlertAction &) {
            if (auto target = weakMark.lock())
                target->setBackgroundColor(Panelry::Color::clear());
        }));
    presentViewController(question, true);
}

// Erases the first entry with this tag and stops at once, because the erase invalidates the
// iterator; tags are unique, so one is enough.
void VKRDisplayViewController::removeResultWithTag(int32_t tag) {
    auto *entries = allResults_.asArray();
    if (!entries)
        return;
    for (auto it = entries->begin(); it != entries->end(); ++it)
        if ((*it)["tag"].asInt64() == tag) {
            entries->erase(it);
            return;
        }
}

// Cancelling writes neither status nor data and does not finish the test; it blocks further input
// and restores the brightness.
void VKRDisplayViewController::screenWillCancel() {
    ended_ = true;
    resetBrightness();
}

// The order matters: ended_ is set first so that a second call does nothing, the status comes
// before parseResults, which reads it, and finishTest is last, when the record is complete.
void VKRDisplayViewController::endTestWithStatusCode(int status) {
    if (ended_)
        return;
    ended_ = true;
    record()->setTestStatus(platform::Value(status));
    resetBrightness();
    parseResults();
    finishTest();
}

void VKRDisplayViewController::parseResults() {
    auto record = this->record();
    // A status of -1 stands for unusable parameters, so the record gets an empty dictionary
    // instead of a screen size and marks.
    if (record->testStatus() == std::optional(platform::Value(-1))) {
        VKRLogf(kVKRLogError, "[ERROR] - Display Pattern Tool: Parameter not found.");
        record->setData(platform::Value::dictionary());
        return;
    }
    platform::Value written = platform::Value::array();
    for (const auto &entry : *allResults_.asArray()) {
        // The entry is copied because the loop reads it as const; the tag is dropped from the
        // copy.
        platform::Value copy = entry;
        copy.erase("tag");
        written.append(std::move(copy));
    }
    allResults_ = written;
    const Panelry::Rect bounds = mainScreen().bounds();
    // The size is the screen's bounds as they are, not multiplied by its scale, so it is in the
    // same units as the marks' positions.
    record->setData(platform::Value::dictionary({{"displayResX", bounds.size.width},
                                                 {"displayResY", bounds.size.height},
                                                 {"anomaliesDetected", allResults_}}));
}

} // namespace Diagnostics
