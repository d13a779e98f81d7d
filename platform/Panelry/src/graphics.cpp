// Text measurement, preferred fonts, images (PNG header sizes, blank PNGs) and the recording
// context.
#include <Panelry/graphics.h>

#include <Panelry/application.h>

#include <foundation/bundle.h>
#include <foundation/format.h>
#include <foundation/text.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>

namespace Panelry {
namespace {

// Body sizes by category, extra small to accessibility extra-extra-extra large.
const std::array<const char *, 12> kCategories = {"UICTContentSizeCategoryXS",
                                                  "UICTContentSizeCategoryS",
                                                  "UICTContentSizeCategoryM",
                                                  "UICTContentSizeCategoryL",
                                                  "UICTContentSizeCategoryXL",
                                                  "UICTContentSizeCategoryXXL",
                                                  "UICTContentSizeCategoryXXXL",
                                                  "UICTContentSizeCategoryAccessibilityM",
                                                  "UICTContentSizeCategoryAccessibilityL",
                                                  "UICTContentSizeCategoryAccessibilityXL",
                                                  "UICTContentSizeCategoryAccessibilityXXL",
                                                  "UICTContentSizeCategoryAccessibilityXXXL"};
// Runs parallel to kCategories: an entry added to one must be added at the same index in the
// other. Index 3, the L category, gives 17.
const std::array<double, 12> kBody = {14, 15, 16, 17, 19, 21, 23, 28, 33, 40, 47, 53};

size_t categoryIndex(const std::string &category) {
    for (size_t i = 0; i < kCategories.size(); ++i)
        if (category == kCategories[i])
            return i;
    // An unknown category is treated as L, index 3.
    return 3;
}

// Offset of each text style from body, in points, at the default category.
double styleOffset(const std::string &style) {
    static const std::map<std::string, double> offsets = {
        {"body", 0},      {"callout", -1},  {"subheadline", -2}, {"footnote", -4},
        {"caption1", -5}, {"caption2", -6}, {"headline", 0},     {"title1", 11},
        {"title2", 5},    {"title3", 3},    {"largeTitle", 17}};
    auto it = offsets.find(style);
    // An unknown style gets the body size.
    return it == offsets.end() ? 0 : it->second;
}

// Bitwise CRC-32 as PNG uses it. The term 0u - (crc & 1u) is all ones when the low bit is set and
// zero otherwise, so it applies the polynomial without a branch. Inverting at both ends lets an
// earlier result be passed as crc to continue over more data.
uint32_t crc32(const uint8_t *data, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes the most significant byte first, the order PNG uses: 258 becomes 0, 0, 1, 2.
void put32(platform::Data &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts the body alone, while the checksum covers type and body. The type must have at
// least four characters, as exactly four are read.
void chunk(platform::Data &out, const char *type, const platform::Data &body) {
    put32(out, static_cast<uint32_t>(body.size()));
    platform::Data typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put32(out, crc32(typed.data(), typed.size()));
}

// A fully transparent RGBA PNG, compressed with stored deflate blocks (no compressor needed).
platform::Data blankPNG(uint32_t width, uint32_t height) {
    platform::Data png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    platform::Data ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    // Eight bits per channel and colour type 6, RGBA, then zeros for the compression, filter and
    // interlace methods. The four-byte pixels below depend on this.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk(png, "IHDR", ihdr);

    // A row is one filter byte plus four bytes per pixel, so a 2 by 3 image takes 3 rows of 9, or
    // 27 bytes. Zeros mean no filter and transparent black.
    const size_t row = 1 + static_cast<size_t>(width) * 4;
    platform::Data raw(row * height, 0);
    platform::Data z = {0x78, 0x01};
    size_t pos = 0;
    // The body runs at least once, so even empty data gets the final block that a deflate stream
    // needs.
    do {
        // A stored block's length field has 16 bits, so longer data is split: 100000 bytes become
        // blocks of 65535 and 34465, with the final flag on the second.
        size_t n = std::min<size_t>(65535, raw.size() - pos);
        z.push_back(pos + n == raw.size() ? 1 : 0);
        // The length goes low byte first, unlike PNG's own numbers, and is followed by its
        // complement, which decoders check.
        z.push_back(static_cast<uint8_t>(n & 0xff));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n & 0xff));
        z.push_back(static_cast<uint8_t>((~n >> 8) & 0xff));
        z.insert(z.end(), raw.begin() + static_cast<long>(pos), raw.begin() + static_cast<long>(pos + n));
        pos += n;
    } while (pos < raw.size());
    // Adler-32 over the uncompressed bytes, which ends the zlib stream. As they are all zero, a
    // stays 1 and b counts the bytes, giving 27 for the 2 by 3 image.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    return png;
}

// Guards the map of named images; the functions that touch the map take this lock themselves.
std::mutex namedMutex;
std::map<std::string, ImageRef> &namedImages() {
    static std::map<std::string, ImageRef> images;
    return images;
}

std::string rectText(Rect r) {
    return platform::format("(%g,%g,%g,%g)", r.minX(), r.minY(), r.width(), r.height());
}

std::string colorText(Color c) {
    return platform::format("rgba(%g,%g,%g,%g)", c.red, c.green, c.blue, c.alpha);
}

} // namespace

// The style's offset is the same at every category: title2 at XL is 19 + 5 = 24, and caption2 at
// XS is 14 - 6 = 8.
double preferredPointSize(const std::string &textStyle, const std::string &category) {
    return kBody[categoryIndex(category)] + styleOffset(textStyle);
}

// The category is read at the time of the call, so the returned size does not follow later
// changes. A headline differs from body in weight, not in size.
Font Font::preferredFontForTextStyle(const std::string &style) {
    Font f;
    f.pointSize = preferredPointSize(style, Application::shared().screen().contentSizeCategory());
    f.bold = style == "headline";
    f.textStyle = style;
    return f;
}

// Rounds up to whole points: a 17 point font gives 20.4, hence 21.
double lineHeight(const Font &font) { return std::ceil(1.2 * font.pointSize); }

// Estimates from UTF-16 length and not from glyphs. Ten characters at 17 points, not bold, are 85
// wide; with a maxWidth of 50 they wrap to 2 lines, giving a size of 50 by 42.
Size measureText(const std::string &text, const Font &font, double maxWidth, int numberOfLines) {
    const double unit = font.pointSize * (font.bold ? 0.55 : 0.5);
    double widest = 0;
    int lines = 0;
    size_t start = 0;
    while (true) {
        // A carriage return breaks a line as a line feed does ("\r\n" is one break).
        size_t nl = text.find_first_of("\r\n", start);
        std::string_view piece(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
        double width = static_cast<double>(platform::utf16Length(piece)) * unit;
        int wrapped = 1;
        // A maxWidth of zero or less means no wrapping.
        if (maxWidth > 0 && width > maxWidth) {
            wrapped = static_cast<int>(std::ceil(width / maxWidth));
            width = maxWidth;
        }
        widest = std::max(widest, width);
        lines += wrapped;
        if (nl == std::string::npos)
            break;
        // A break at the very end still leads to one more pass with an empty piece, so "a\n"
        // counts as two lines.
        start = nl + (text.compare(nl, 2, "\r\n") == 0 ? 2 : 1);
    }
    // The loop counts one line even for empty text; this brings the height back to zero.
    if (text.empty())
        lines = 0;
    // Zero or less means no limit. The cap lowers the height but leaves the width of the widest
    // line, even if that line is cut off.
    if (numberOfLines > 0)
        lines = std::min(lines, numberOfLines);
    return {widest, lines * lineHeight(font)};
}

ImageRef Image::named(const std::string &name, const platform::Bundle *bundle) {
    {
        // The lock covers just the lookup and is released before any file is read. A registered
        // name wins over the bundle, even if it was registered with a null image, which is then
        // returned.
        std::lock_guard lock(namedMutex);
        auto it = namedImages().find(name);
        if (it != namedImages().end())
            return it->second;
    }
    // Owns the main bundle for the rest of the call, as bundle is a raw pointer.
    std::shared_ptr<platform::Bundle> main;
    if (!bundle) {
        main = platform::Bundle::main();
        bundle = main.get();
    }
    // The @2x file is tried first; if it is missing or not accepted as a PNG, the plain one
    // follows. The result is not added to the registry, so the next call reads the file again.
    for (double scale : {2.0, 1.0}) {
        auto path = bundle->pathForResource(scale == 2 ? name + "@2x" : name, "png");
        if (!path)
            continue;
        std::ifstream in(*path, std::ios::binary);
        platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (auto image = fromPNGData(bytes, scale)) {
            image->name_ = name;
            return image;
        }
    }
    return nullptr;
}

// The name is written into the caller's own image, not a copy, and an earlier entry of that name
// is replaced.
void Image::registerNamed(const std::string &name, ImageRef image) {
    if (image)
        image->name_ = name;
    std::lock_guard lock(namedMutex);
    namedImages()[name] = std::move(image);
}

ImageRef Image::stretchableImage(double leftCapWidth, double topCapHeight) const {
    auto copy = std::make_shared<Image>(*this);
    copy->leftCapWidth_ = leftCapWidth;
    copy->topCapHeight_ = topCapHeight;
    return copy;
}

// Reads the header only. The 24 bytes hold the signature, the chunk length and type, then width at
// 16 and height at 20. Size is in points: 200 by 100 pixels at scale 2 give 100 by 50. The bytes
// are kept so that pngData() can return them unchanged.
ImageRef Image::fromPNGData(const platform::Data &png, double scale) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 24 || !std::equal(signature, signature + 8, png.begin()) ||
        std::string(png.begin() + 12, png.begin() + 16) != "IHDR")
        return nullptr;
    auto read32 = [&](size_t at) {
        return (uint32_t(png[at]) << 24) | (uint32_t(png[at + 1]) << 16) | (uint32_t(png[at + 2]) << 8) |
               png[at + 3];
    };
    auto image = std::make_shared<Image>();
    image->scale_ = scale > 0 ? scale : 1;
    image->size_ = {read32(16) / image->scale_, read32(20) / image->scale_};
    image->png_ = png;
    return image;
}

ImageRef Image::blank(Size size, double scale) {
    auto image = std::make_shared<Image>();
    image->size_ = size;
    image->scale_ = scale > 0 ? scale : 1;
    return image;
}

platform::Data Image::pngData() const {
    if (!png_.empty())
        return png_;
    // Converts points to whole pixels: 10.3 points at scale 2 become 21. The minimum of 1 keeps a
    // zero-sized image from producing a PNG without pixels.
    auto pixels = [&](double points) {
        return static_cast<uint32_t>(std::max(1.0, std::round(points * scale_)));
    };
    return blankPNG(pixels(size_.width), pixels(size_.height));
}

// Records the coordinates as passed; like the other drawing calls here, it does not apply the
// transform.
void GraphicsContext::fillRect(Rect r, Color c) {
    record(platform::format("fill %s %s", rectText(r).c_str(), colorText(c).c_str()));
}

void GraphicsContext::strokeRect(Rect r, Color c, double width) {
    record(platform::format("stroke %s %s %g", rectText(r).c_str(), colorText(c).c_str(), width));
}

void GraphicsContext::strokeEllipse(Rect r, Color c, double width) {
    record(platform::format("stroke ellipse %s %s %g", rectText(r).c_str(), colorText(c).c_str(), width));
}

// The distance is multiplied by the scale in force: after scale(2,2), translate(10,0) adds 20 to
// tx.
void GraphicsContext::translate(double dx, double dy) {
    transform_.tx += transform_.a * dx;
    transform_.ty += transform_.d * dy;
    record(platform::format("translate %g %g", dx, dy));
}

// tx and ty stay as they are, so scaling happens about the current origin.
void GraphicsContext::scale(double sx, double sy) {
    transform_.a *= sx;
    transform_.d *= sy;
    record(platform::format("scale %g %g", sx, sy));
}

// After scale(2,2) and translate(10,0), the point (5,5) maps to (30,10).
Point GraphicsContext::toDevice(Point p) const {
    return {transform_.a * p.x + transform_.tx, transform_.d * p.y + transform_.ty};
}

void GraphicsContext::moveTo(Point p) { record(platform::format("move (%g,%g)", p.x, p.y)); }

void GraphicsContext::addArc(Point center, double radius, double startAngle, double endAngle,
                             bool clockwise) {
    record(platform::format("arc (%g,%g) %g %g %g %s", center.x, center.y, radius, startAngle, endAngle,
                            clockwise ? "cw" : "ccw"));
}

void GraphicsContext::closePath() { record("close"); }

void GraphicsContext::fillPath(Color c) { record("fill path " + colorText(c)); }

void GraphicsContext::drawText(const std::string &text, Rect r, const Font &font) {
    record(platform::format("text %s %g \"%s\"", rectText(r).c_str(), font.pointSize, text.c_str()));
}

// Identifies the image by name alone, so unnamed images drawn in the same rectangle give the same
// record.
void GraphicsContext::drawImage(const Image &image, Rect r) {
    record(platform::format("image %s %s", rectText(r).c_str(), image.name().c_str()));
}

} // namespace Panelry
