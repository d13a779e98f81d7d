// The embedded images: valid PNG files of the listed sizes and colour types, the stretchable ones
// narrow with rounded ends around a uniform middle, and ZTMImageWithName's choice of variant,
// scale, cache and error.
#include <ZTMResources.h>

#include "../fixture.h"

#include <Panelry/application.h>
#include <Panelry/device.h>

#include <zlib.h>

#include <map>

#include <gtest/gtest.h>

namespace {

// PNG stores its numbers with the highest byte first: 00 00 01 40 gives 320. The caller must leave
// four readable bytes from that position.
uint32_t read32(std::span<const unsigned char> bytes, size_t at) {
    return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
           bytes[at + 3];
}

struct Pixels {
    uint32_t width = 0, height = 0;
    int colourType = -1;
    int channels = 0;
    std::vector<unsigned char> raw; // filter byte + row, per row
    const unsigned char *at(uint32_t x, uint32_t y) const {
        // Each row takes one filter byte plus its pixels. For an RGBA image 25 wide a row is 101
        // bytes, so pixel (2, 3) starts at 3 * 101 + 1 + 2 * 4 = 312.
        return &raw[y * (1 + width * channels) + 1 + x * channels];
    }
    // Images without an alpha channel count as fully opaque.
    int alpha(uint32_t x, uint32_t y) const { return channels == 4 ? at(x, y)[3] : 255; }
};

// Walks the chunks checking every CRC, then inflates the image data; failures are test failures.
Pixels decode(std::span<const unsigned char> png) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Pixels out;
    EXPECT_TRUE(png.size() > 8 && std::equal(signature, signature + 8, png.begin()));
    std::vector<unsigned char> compressed;
    bool ended = false;
    // A chunk is a four-byte length, a four-byte type, the body and a four-byte CRC, so 12 bytes
    // is the least that can still hold one.
    for (size_t at = 8; at + 12 <= png.size() && !ended;) {
        uint32_t length = read32(png, at);
        std::string kind(png.begin() + at + 4, png.begin() + at + 8);
        auto body = png.subspan(at + 8, length);
        // The CRC covers the type and the body but not the length field, hence the start at +4 and
        // the four extra bytes.
        uLong crc = crc32(0, png.data() + at + 4, length + 4);
        EXPECT_EQ(crc, read32(png, at + 8 + length)) << kind;
        if (kind == "IHDR") {
            out.width = read32(body, 0);
            out.height = read32(body, 4);
            // One byte per channel is what the offsets in Pixels::at() rely on.
            EXPECT_EQ(body[8], 8) << "bits per channel";
            out.colourType = body[9];
        } else if (kind == "IDAT") {
            // The image data may be split over several chunks that form a single zlib stream, so
            // the bodies are joined before inflating.
            compressed.insert(compressed.end(), body.begin(), body.end());
        }
        ended = kind == "IEND";
        // The 13-byte header chunk, for example, moves the position from 8 to 33.
        at += 12 + length;
    }
    EXPECT_TRUE(ended);
    // Colour type 6 has four channels; three fits type 2, the only other one listed in kImages.
    out.channels = out.colourType == 6 ? 4 : 3;
    uLongf size = out.height * (1 + out.width * out.channels);
    out.raw.resize(size);
    // The size goes in as the buffer's capacity and comes back as the bytes written. Too much data
    // fails the call, and too little is caught by the comparison that follows.
    EXPECT_EQ(uncompress(out.raw.data(), &size, compressed.data(), compressed.size()), Z_OK);
    EXPECT_EQ(size, out.raw.size());
    return out;
}

struct ImageCase {
    const char *className;
    uint32_t width, height;
    int colourType;    // 6 RGBA, 2 RGB
    int leftCapPixels; // 0: not stretched
};

// The number of rows is checked against the registered images, so a new image needs a row here.
// The cache test cuts "ZTM_" and "_PNG" off each name, so every row must have both.
const ImageCase kImages[] = {
    {"ZTM_corvane_PNG", 25, 30, 6, 0},
    {"ZTM_corvane_2x_PNG", 49, 59, 6, 0},
    {"ZTM_corvane_Pandrel_PNG", 32, 39, 6, 0},
    {"ZTM_blueButton_PNG", 13, 30, 6, 6},
    {"ZTM_blueButton_2x_PNG", 25, 58, 6, 12},
    {"ZTM_blueButton_Pandrel_PNG", 17, 38, 6, 8},
    {"ZTM_greyButton_PNG", 13, 30, 6, 6},
    {"ZTM_greyButton_2x_PNG", 25, 58, 6, 12},
    {"ZTM_greyButton_Pandrel_PNG", 17, 38, 6, 8},
    {"ZTM_textField_PNG", 7, 33, 6, 3},
    {"ZTM_textField_2x_PNG", 14, 66, 6, 6},
    {"ZTM_textField_Pandrel_PNG", 9, 43, 6, 4},
    {"ZTM_Velomar7Logo_PNG", 100, 100, 6, 0},
    {"ZTM_Velomar7Logo_2x_PNG", 200, 200, 6, 0},
    {"ZTM_header_PNG", 320, 40, 2, 0},
    {"ZTM_backgroundStripes_PNG", 42, 42, 2, 0},
    {"ZTM_stripe_PNG", 1, 1, 2, 0},
    {"ZTM_roundedRectangleShape_PNG", 30, 30, 6, 0},
    {"ZTM_dorvask_PNG", 28, 28, 6, 0},
    {"ZTM_dorvask_pressed_PNG", 28, 28, 6, 0},
};

class ImagesTest : public ZTMTest {
protected:
    static void SetUpTestSuite() { ZTMLocale::initResources(); }
    void SetUp() override {
        ZTMTest::SetUp();
        // The cache answers by name whatever the screen is, so an image left by an earlier test
        // would hide the variant this one expects.
        ZTMResources::resetImageCacheForTesting();
        previousScale_ = screen().scale();
    }
    void TearDown() override {
        // The screen and the device are shared by the whole process; a scale or version left
        // behind would change which variants later tests get.
        screen().setScale(previousScale_);
        Panelry::Device::current().setSystemVersion(std::nullopt);
        ZTMResources::resetImageCacheForTesting();
        ZTMTest::TearDown();
    }
    static Panelry::Screen &screen() { return Panelry::Application::shared().screen(); }
    static void setSystemVersion(const std::string &version) {
        Panelry::Device::current().setSystemVersion(version);
    }
    // SetUp() overwrites this with the real scale before a test runs.
    double previousScale_ = 2;
};

TEST_F(ImagesTest, EveryImageIsAValidPNGOfItsSizeAndColourType) {
    // Together with the lookup of each row below, equal counts mean that no registered image is
    // missing from the table.
    EXPECT_EQ(ZTMResources::imageClassNames().size(), std::size(kImages));
    for (const auto &c : kImages) {
        SCOPED_TRACE(c.className);
        auto resource = ZTMResources::imageClassNamed(c.className);
        ASSERT_TRUE(resource);
        Pixels pixels = decode(resource->bytes());
        EXPECT_EQ(pixels.width, c.width);
        EXPECT_EQ(pixels.height, c.height);
        EXPECT_EQ(pixels.colourType, c.colourType);
        auto data = resource->data();
        EXPECT_TRUE(std::equal(data.begin(), data.end(), resource->bytes().begin(), resource->bytes().end()));
        auto image = resource->image();
        ASSERT_TRUE(image);
        // Taken straight from its class, even a double-resolution image has scale 1, so its width
        // in points equals its width in pixels. Only the lookup by name applies a scale of 2.
        EXPECT_EQ(image->scale(), 1);
        EXPECT_EQ(image->size().width, c.width);
    }
    EXPECT_FALSE(ZTMResources::imageClassNamed("ZTM_textField_Pandrel_2x_PNG"));
}

TEST_F(ImagesTest, StretchableImagesHaveRoundedEndsAndAUniformMiddle) {
    for (const auto &c : kImages) {
        if (c.leftCapPixels == 0)
            continue;
        SCOPED_TRACE(c.className);
        Pixels p = decode(ZTMResources::imageClassNamed(c.className)->bytes());
        uint32_t cap = static_cast<uint32_t>(c.leftCapPixels), mid = p.height / 2;
        // The corners are cut away; the ends and the middle are solid halfway down.
        for (uint32_t x : {0u, p.width - 1}) {
            // Below half opacity is enough, which leaves room for smoothed edges on the rounded
            // corners.
            EXPECT_LT(p.alpha(x, 0), 128);
            EXPECT_LT(p.alpha(x, p.height - 1), 128);
            EXPECT_EQ(p.alpha(x, mid), 255);
        }
        // The stretched column and every other column between the ends are the same.
        ASSERT_LT(cap, p.width - cap);
        // Stretching repeats the column at the cap, so its neighbours must match it. A 14-pixel
        // field with a cap of 6 checks columns 6 and 7; a 25-pixel button with a cap of 12 has
        // only column 12.
        for (uint32_t x = cap; x < p.width - cap; ++x)
            for (uint32_t y = 0; y < p.height; ++y)
                ASSERT_TRUE(std::equal(p.at(x, y), p.at(x, y) + p.channels, p.at(cap, y))) << x << "," << y;
        // The top and bottom rows are left out, so the outline there may be partly transparent.
        for (uint32_t y = 1; y + 1 < p.height; ++y)
            EXPECT_EQ(p.alpha(cap, y), 255) << y;
    }
}

struct LookupCase {
    const char *version;
    double screenScale;
    const char *name;
    double pixelWidth, imageScale;
};

TEST_F(ImagesTest, ImageWithNamePicksTheVariantForTheScreen) {
    const LookupCase cases[] = {
        {"7.1", 2, "textField.png", 14, 2},        // double-resolution phone
        {"7.1", 1, "textField.png", 7, 1},         // single-resolution phone
        {"7.1", 2, "textField_Pandrel.png", 9, 1}, // pads have no double-resolution variant
        {"4.0", 2, "blueButton.png", 25, 2},
        {"3.2", 2, "blueButton.png", 13, 1}, // below 4.0: the plain image
        {"10.3.1", 2, "corvane.png", 49, 2}, // "10.3" is not "1.03"
        {"beta", 2, "corvane.png", 25, 1},   // no number counts as below 4.0
        {"", 2, "greyButton.png", 13, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.name);
        // Names recur with other screens, such as "textField.png" at scale 2 and then 1; without
        // the reset the second case would get the first one's image.
        ZTMResources::resetImageCacheForTesting();
        setSystemVersion(c.version);
        screen().setScale(c.screenScale);
        auto image = ZTMImageWithName(c.name);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->scale(), c.imageScale);
        // The width in pixels tells the variants apart. A button 25 pixels wide at scale 2 is 12.5
        // points, so the product is compared as a double.
        EXPECT_DOUBLE_EQ(image->size().width * image->scale(), c.pixelWidth);
    }
}

TEST_F(ImagesTest, ImagesAreDecodedOnceAndMissingOnesLogEveryTime) {
    setSystemVersion("7.0");
    auto first = ZTMImageWithName("textField.png");
    ASSERT_TRUE(first);
    screen().setScale(1); // the cache answers by the name asked for, whatever the screen now is
    EXPECT_EQ(ZTMImageWithName("textField.png"), first);
    // Seven points fits both variants, 7 pixels at scale 1 and 14 at scale 2, so it is the pointer
    // comparison above that proves the cached image was returned.
    EXPECT_EQ(first->size().width, 7);
    EXPECT_NE(ZTMImageWithName("textField_2x.png"), first);

    // Past a handful of names the cache is searched by hash; it still answers by the exact name
    // (the extension's case picks the same class, but each spelling is its own entry).
    std::map<std::string, Panelry::ImageRef> answered;
    // Three spellings of 20 images make 60 separate entries, enough to get past the handful.
    for (const char *extension : {"png", "PNG", "Png"})
        for (const auto &c : kImages) {
            std::string base = std::string(c.className).substr(4);
            base = base.substr(0, base.size() - 4) + "." + extension; // "ZTM_x_PNG" -> "x.<extension>"
            answered[base] = ZTMImageWithName(base);
            ASSERT_TRUE(answered[base]) << base;
        }
    // Asked again only once all the entries exist, so one lost or mixed up while the cache grew
    // would show.
    for (const auto &[name, image] : answered)
        EXPECT_EQ(ZTMImageWithName(name), image) << name;
    EXPECT_NE(answered.at("stripe.png"), answered.at("stripe.PNG"));

    // Asked twice on purpose: if the first miss were remembered silently, the count below would be
    // 1.
    EXPECT_EQ(ZTMImageWithName("nothing.png"), nullptr);
    EXPECT_EQ(ZTMImageWithName("nothing.png"), nullptr);
    EXPECT_EQ(countMessages("No data for image \"nothing.png\""), 2u);
}

} // namespace
