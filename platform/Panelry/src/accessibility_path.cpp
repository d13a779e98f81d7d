// Accessibility paths and their conversion to the screen.
#include <Panelry/accessibility_path.h>

#include <Panelry/view.h>

#include <cmath>
#include <cstdio>
#include <numbers>

namespace Panelry {

namespace {
// Builds shapes out of rectangle and arc parts, measures and hit-tests them, and moves them into
// screen coordinates. A path is a plain list of parts: the factory functions make a path with one
// part, and append joins two lists. Bounds, hit tests and the text form walk that list and branch
// on the kind of part, so a new kind needs a branch in all three.
std::string number(double d) {
    char buffer[32];
    // Rounding noise under 1e-9, negative zero included, prints as 0, so -1e-12 gives 0 and
    // descriptions stay stable.
    std::snprintf(buffer, sizeof buffer, "%g", std::fabs(d) < 1e-9 ? 0.0 : d);
    return buffer;
}
} // namespace

AccessibilityPath AccessibilityPath::rectangle(Rect r) {
    AccessibilityPath p;
    Part part;
    part.rect = r;
    p.parts.push_back(part);
    return p;
}

AccessibilityPath AccessibilityPath::arc(Point center, double radius, double startAngle, double endAngle,
                                         bool clockwise) {
    AccessibilityPath p;
    Part part;
    part.kind = Part::Kind::Arc;
    part.center = center;
    part.radius = radius;
    part.startAngle = startAngle;
    part.endAngle = endAngle;
    part.clockwise = clockwise;
    p.parts.push_back(part);
    return p;
}

AccessibilityPath AccessibilityPath::circle(Point center, double radius) {
    return arc(center, radius, 0, 2 * std::numbers::pi, true);
}

AccessibilityPath &AccessibilityPath::append(const AccessibilityPath &other) {
    parts.insert(parts.end(), other.parts.begin(), other.parts.end());
    return *this;
}

Rect AccessibilityPath::bounds() const {
    if (parts.empty())
        return {};
    // Starting from infinities lets the first part set all four edges. An arc counts as its full
    // circle: rect(0, 0, 10, 10) plus a circle at (20, 5) with radius 5 gives 0, 0, 25, 10.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const Part &p : parts) {
        Rect r = p.kind == Part::Kind::Rectangle
                     ? p.rect
                     : Rect::make(p.center.x - p.radius, p.center.y - p.radius, 2 * p.radius, 2 * p.radius);
        minX = std::min(minX, r.minX());
        minY = std::min(minY, r.minY());
        maxX = std::max(maxX, r.maxX());
        maxY = std::max(maxY, r.maxY());
    }
    return Rect::make(minX, minY, maxX - minX, maxY - minY);
}

bool AccessibilityPath::contains(Point pt) const {
    for (const Part &p : parts) {
        // An arc is tested as a full disc, edge included, whatever its angles.
        if (p.kind == Part::Kind::Rectangle ? p.rect.contains(pt) : distance(pt, p.center) <= p.radius)
            return true;
    }
    return false;
}

AccessibilityPath AccessibilityPath::offsetBy(double dx, double dy) const {
    AccessibilityPath out = *this;
    for (Part &p : out.parts) {
        p.rect = p.rect.offsetBy(dx, dy);
        p.center = {p.center.x + dx, p.center.y + dy};
    }
    return out;
}

std::string AccessibilityPath::description() const {
    std::string s;
    for (const Part &p : parts) {
        if (!s.empty())
            s += " ";
        if (p.kind == Part::Kind::Rectangle)
            s += "rect(" + number(p.rect.minX()) + ", " + number(p.rect.minY()) + ", " +
                 number(p.rect.width()) + ", " + number(p.rect.height()) + ")";
        else
            s += "arc(" + number(p.center.x) + ", " + number(p.center.y) + ", " + number(p.radius) + ", " +
                 number(p.startAngle) + ", " + number(p.endAngle) + (p.clockwise ? ", cw)" : ", ccw)");
    }
    return s;
}

AccessibilityPath accessibilityConvertPathToScreen(const View &view, const AccessibilityPath &path) {
    // The path is only shifted, by where the view's origin lands: with the origin at (20, 30),
    // rect(0, 0, 10, 10) becomes rect(20, 30, 10, 10).
    Point origin = view.convertPointToView({0, 0}, nullptr);
    return path.offsetBy(origin.x, origin.y);
}

} // namespace Panelry
