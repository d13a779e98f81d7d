// The image picker's finishes a person delivers (a PNG image, a movie location, a cancel) with the
// info keys the platform gives, the media types of each source, and the keyboard notifications'
// begin and end frames.
#include "panelry_fixture.h"

#include <Panelry/image_picker.h>

#include <foundation/notification_center.h>
#include <foundation/type_identifiers.h>

namespace {

using namespace Panelry;

// Hands finishes straight to a picker through pickImage, pickMovie and cancel, and checks what its
// handlers receive. A second path raises and lowers the keyboard through the fixture's driver and
// reads the frames out of the posted notifications. No test here pumps the driver, so handlers and
// observers must have run by the time each call returns.
class ImagePickerTest : public panelry_test::PanelryTest {};

TEST_F(ImagePickerTest, SourcesOfferImagesAndMovies) {
    std::vector<std::string> both{platform::kTypeImage, platform::kTypeMovie};
    EXPECT_EQ(availableMediaTypesForSourceType(0), both);
    EXPECT_EQ(availableMediaTypesForSourceType(2), both);
    EXPECT_TRUE(availableMediaTypesForSourceType(1).empty()); // no camera
    ImagePickerController picker;
    EXPECT_EQ(picker.sourceType(), 0);
}

TEST_F(ImagePickerTest, APickedImageMovieOrCancelReachesTheHandlers) {
    auto shared = std::make_shared<ImagePickerController>();
    ImagePickerController &picker = *shared;
    std::vector<platform::Value::Dictionary> finished;
    int cancels = 0;
    picker.setHandlers(
        [&](ImagePickerController &, const platform::Value::Dictionary &info) { finished.push_back(info); },
        [&](ImagePickerController &) { ++cancels; });
    platform::Data png{0x89, 'P', 'N', 'G'};
    pickImage(picker, png);
    pickMovie(picker, platform::URL::fileURL("/tmp/clip.mov"));
    picker.cancel();

    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0].at(kImagePickerMediaType), platform::Value(platform::kTypeImage));
    EXPECT_EQ(finished[0].at(kImagePickerOriginalImage), platform::Value(png));
    // An image finish leaves the URL key out altogether; count() tests that where at() would
    // throw.
    EXPECT_FALSE(finished[0].count(kImagePickerMediaURL));
    EXPECT_EQ(finished[1].at(kImagePickerMediaType), platform::Value(platform::kTypeMovie));
    EXPECT_EQ(finished[1].at(kImagePickerMediaURL), platform::Value("file:///tmp/clip.mov"));
    EXPECT_EQ(cancels, 1);
}

TEST_F(ImagePickerTest, KeyboardNotificationsCarryTheBeginAndEndFrames) {
    std::vector<std::pair<double, double>> beginEndY;
    auto record = [&](const platform::Notification &n) {
        // A y that yields no number is recorded as -1, so it fails the comparisons below.
        beginEndY.emplace_back(n.userInfo[kKeyboardFrameBeginUserInfoKey]["y"].asDouble().value_or(-1),
                               n.userInfo[kKeyboardFrameEndUserInfoKey]["y"].asDouble().value_or(-1));
    };
    auto &center = platform::NotificationCenter::defaultCenter();
    // Both observers share one recorder, so the pairs land in posting order: the show first, then
    // the hide.
    auto shown = center.addObserver(kKeyboardDidShowNotification, nullptr, record);
    auto hidden = center.addObserver(kKeyboardWillHideNotification, nullptr, record);
    driver.showKeyboard();
    driver.hideKeyboard();
    // On a screen 1024 high, for example, the show runs from 1024 to 808 and the hide from 808
    // back to 1024.
    double h = Application::shared().screen().bounds().height();
    ASSERT_EQ(beginEndY.size(), 2u);
    EXPECT_EQ(beginEndY[0], std::make_pair(h, h - 216)); // rises from below the screen
    EXPECT_EQ(beginEndY[1], std::make_pair(h - 216, h));
}

} // namespace
