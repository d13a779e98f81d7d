// Accessibility paths: the shape an element is reached by (a hit shape finer than its frame), made of
// rectangles, arcs and circles, in some view's coordinates or, once converted, the screen's.
//
// Invariants: angles are radians from the positive x axis; a circle is a full clockwise arc. Paths
// are plain values; converting one moves every part by the same offset (the toolkit's coordinate
// spaces differ by translation only).
#pragma once

#include <Panelry/geometry.h>

#include <string>
#include <vector>

namespace Panelry {

class View;

struct AccessibilityPath {
    struct Part {
        enum class Kind { Rectangle, Arc };
        Kind kind = Kind::Rectangle;
        Rect rect;         // a rectangle
        Point center;      // an arc
        double radius = 0; // an arc
        double startAngle = 0;
        double endAngle = 0;
        bool clockwise = true;
        bool operator==(const Part &) const = default;
    };
    std::vector<Part> parts;

    static AccessibilityPath rectangle(Rect r);
    static AccessibilityPath arc(Point center, double radius, double startAngle, double endAngle,
                                 bool clockwise);
    static AccessibilityPath circle(Point center, double radius);
    AccessibilityPath &append(const AccessibilityPath &other);

    bool isEmpty() const { return parts.empty(); }
    // The smallest rectangle around every part (arcs count as their whole circles).
    Rect bounds() const;
    // Whether a point lies inside a rectangle part or within an arc's radius.
    bool contains(Point p) const;
    AccessibilityPath offsetBy(double dx, double dy) const;
    // "rect(x, y, w, h)" and "arc(cx, cy, r, start, end, cw)" parts, for dumps.
    std::string description() const;
    bool operator==(const AccessibilityPath &) const = default;
};

// The path, given in the view's coordinates, in screen coordinates (as accessibilityConvertToScreen
// does for rectangles).
AccessibilityPath accessibilityConvertPathToScreen(const View &view, const AccessibilityPath &path);

} // namespace Panelry
