// The wrist-application framework's classes in the accessibility runtime. The wrist receives
// interface objects (labels, images, groups, buttons, tables of row controllers) and complication
// data, never views, so what an accessibility bundle gives them is stored on them: label, hint,
// traits, the element flag and image regions (a label with a frame in the image's points).
//
// Invariants:
// - The classes exist from the first use of this library on, and again after every runtime reset.
// - A table makes its row controllers from the row type's class by name; an unknown row type makes
//   no rows. rowControllerAtIndex: answers nil outside the rows.
// - Complication data adopt QOBSecureCoding and encode their own fields under their own keys; what
//   a category adds after them sits beside them in the same archive.
#pragma once

#include <axrt/runtime.h>
#include <axrt/value.h>

namespace brazent {

inline constexpr const char *kInterfaceObject = "BZNInterfaceObject";
inline constexpr const char *kInterfaceLabel = "BZNInterfaceLabel";
inline constexpr const char *kInterfaceImage = "BZNInterfaceImage";
inline constexpr const char *kInterfaceGroup = "BZNInterfaceGroup";
inline constexpr const char *kInterfaceButton = "BZNInterfaceButton";
inline constexpr const char *kInterfaceTable = "BZNInterfaceTable";
inline constexpr const char *kInterfaceController = "BZNInterfaceController";
inline constexpr const char *kImageRegion = "BZNAccessibilityImageRegion";
inline constexpr const char *kTextProvider = "JRXSimpleTextProvider";
inline constexpr const char *kWeatherComplicationData = "JRXWeatherComplicationData";
inline constexpr const char *kStockComplicationData = "JRXStockComplicationData";

// Registers the classes when they are missing (the library does so as it loads and after resets).
void registerClasses(axrt::Runtime &runtime = axrt::Runtime::shared());

// A new image region.
axrt::Value makeImageRegion(const axrt::Value &label, axrt::Rect frame);

} // namespace brazent
