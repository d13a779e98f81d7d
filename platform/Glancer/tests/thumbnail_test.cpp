// Thumbnails answered from the stored additions only, every lookup counted.
#include <Glancer/thumbnail.h>

#include <GlancerThumbnailing/testing.h>
#include <GlancerThumbnailing/thumbnail_addition.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

class ThumbnailTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

} // namespace

TEST_F(ThumbnailTest, StoredThumbnailAnsweredNoneNeverGenerated) {
    const std::string path = "/var/mobile/Documents/Report.pages";
    // The document exists, so the nil answer below comes from its having no stored thumbnail, even
    // with generateIfNeeded true.
    env_.root().writeFile(path, "doc");
    const auto url = platform::URL::fileURL(path);
    // The counter is process-wide and has no reset, so the test compares a difference instead of a
    // total.
    const int before = Glancer::GLNThumbnail::lookupCount();
    platform::Error error;
    auto descriptor = Glancer::GLNThumbnailDescriptor::descriptorWithSize({72, 72}, 2);
    EXPECT_EQ(Glancer::GLNThumbnail(url).imageForUseMode(0, descriptor, true, nullptr, &error), nullptr);
    EXPECT_FALSE(error.domain().empty());

    // Twice as wide as high, so fitting it into the square 72 by 72 box must give a height of 36;
    // a square image would not show that proportions are kept.
    auto png = Panelry::Image::blank({144, 72}, 1)->pngData();
    ASSERT_TRUE(
        GlancerThumbnailing::GLNThumbnailAddition::seedAddition(url, png, platform::Value::dictionary())
            .ok());
    Panelry::Rect content;
    // The first call passed no rectangle and this one passes no error, so both outputs are
    // exercised as optional.
    auto image = Glancer::GLNThumbnail(url).imageForUseMode(0, descriptor, false, &content, nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), 2);
    EXPECT_EQ(content.size.width, 72);
    EXPECT_EQ(content.size.height, 36);
    // The failed lookup counts as well as the successful one.
    EXPECT_EQ(Glancer::GLNThumbnail::lookupCount() - before, 2);
}
