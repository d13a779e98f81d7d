// Fonts, text measurement, images and the recording graphics context that display passes draw into.
//
// Invariants:
// - Text measures 0.5 x point size per UTF-16 unit (0.55 when bold) and ceil(1.2 x point size) per
//   line; the preferred font of a text style follows the content-size category through one table.
// - An image made from PNG data keeps those bytes and answers them back; any other image answers a
//   blank PNG of its pixel size. Sizes come from the PNG header.
#pragma once

#include <Panelry/geometry.h>
#include <Panelry/runtime_peer.h>

#include <foundation/value.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Bundle;
}

namespace Panelry {

class View;

struct Font {
    double pointSize = 17;
    bool bold = false;
    std::string textStyle;  // empty for a fixed-size font
    std::string familyName; // empty for the system font; a named font measures as the system's

    static Font systemFont(double size) { return {size, false, {}, {}}; }
    static Font boldSystemFont(double size) { return {size, true, {}, {}}; }
    // A font by family name ("Helvetica Neue") at a point size.
    static Font named(std::string familyName, double size) {
        return {size, false, {}, std::move(familyName)};
    }
    // "body", "headline", "subheadline", "footnote", "caption1", "caption2", "title1", "title2",
    // "title3", "callout"; sized for the screen's current content-size category.
    static Font preferredFontForTextStyle(const std::string &style);
    bool operator==(const Font &) const = default;
};

// Point size of a text style at a content-size category ("UICTContentSizeCategoryL" and friends;
// unknown categories count as the default, large).
double preferredPointSize(const std::string &textStyle, const std::string &category);

double lineHeight(const Font &font);
// The size of text laid out in lines no wider than maxWidth (<= 0: one line per explicit line
// break); numberOfLines 0 means no limit.
Size measureText(const std::string &text, const Font &font, double maxWidth = 0, int numberOfLines = 0);

class Image : public RuntimePeerSlot {
public:
    // A registered image by name (see registerNamed), else "<name>@2x.png" or "<name>.png" from the
    // bundle (the main bundle when none is given), or nullptr.
    static std::shared_ptr<Image> named(const std::string &name, const platform::Bundle *bundle = nullptr);
    static void registerNamed(const std::string &name, std::shared_ptr<Image> image);
    // From PNG bytes: nullptr when the bytes are not a PNG.
    static std::shared_ptr<Image> fromPNGData(const platform::Data &png, double scale = 1);
    // A blank image of the given point size.
    static std::shared_ptr<Image> blank(Size size, double scale = 1);

    Size size() const { return size_; } // points
    double scale() const { return scale_; }
    const std::string &name() const { return name_; }
    platform::Data pngData() const;
    // A copy that stretches between its caps (the left and top caps stay as drawn; 0: no cap).
    std::shared_ptr<Image> stretchableImage(double leftCapWidth, double topCapHeight) const;
    double leftCapWidth() const { return leftCapWidth_; }
    double topCapHeight() const { return topCapHeight_; }

    // What an image says of itself to accessibility: its own label, and elements for the regions of
    // what it shows (elements outside any view tree, frames in the image's points).
    const std::string &accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
    const std::vector<std::shared_ptr<View>> &accessibilityElements() const { return accessibilityElements_; }
    void setAccessibilityElements(std::vector<std::shared_ptr<View>> elements) {
        accessibilityElements_ = std::move(elements);
    }

private:
    std::string accessibilityLabel_;
    std::vector<std::shared_ptr<View>> accessibilityElements_;
    double leftCapWidth_ = 0;
    double topCapHeight_ = 0;
    Size size_;
    double scale_ = 1;
    std::string name_;
    platform::Data png_;
};
using ImageRef = std::shared_ptr<Image>;

// A display pass draws into this: each drawing call is kept as a line of text, in the coordinates
// it was given (the transform is recorded as its own lines and kept so tests can map points).
class GraphicsContext {
public:
    void fillRect(Rect r, Color c);
    void strokeRect(Rect r, Color c, double width);
    // The ellipse inscribed in r.
    void strokeEllipse(Rect r, Color c, double width);
    void drawText(const std::string &text, Rect r, const Font &font);
    void drawImage(const Image &image, Rect r);

    // The transform: translations and axis scales only, applied to later drawing.
    void translate(double dx, double dy);
    void scale(double sx, double sy);
    // Where a point in the current coordinates lands in the context's own.
    Point toDevice(Point p) const;

    // A path, filled when done. Angles are radians from the positive x axis; `clockwise` is in
    // the current coordinates (a flipped context shows it the other way round).
    void moveTo(Point p);
    void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
    void closePath();
    void fillPath(Color c);

    void record(std::string line) { operations_.push_back(std::move(line)); }
    const std::vector<std::string> &operations() const { return operations_; }

private:
    struct Transform {
        double a = 1, d = 1, tx = 0, ty = 0;
    };
    Transform transform_;
    std::vector<std::string> operations_;
};

} // namespace Panelry
