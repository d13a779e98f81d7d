// The accessibility runtime's services that bundles call directly: safe blocks, work on the main
// thread after a delay, notifications, screen geometry, joining spoken parts and the install kind.
//
// Invariants:
// - AXPerformSafeBlock never lets an exception out: platform::Exception, standard exceptions and
//   anything else end the block; the kind and reason are logged at debug level, never a host value.
// - Delays run on the main queue and the platform clock (virtual in tests).
// - Joining leaves out nil and empty parts; a label object speaks its accessibility label, a number
//   its description; the separator is ", ".
#pragma once

#include <axrt/value.h>

#include <Panelry/accessibility.h>
#include <Panelry/accessibility_path.h>

#include <foundation/clock.h>

#include <functional>
#include <initializer_list>
#include <string>

namespace axrt {

// Runs `block`; false when it ended by an exception.
bool AXPerformSafeBlock(const std::function<void()> &block);

void AXPerformBlockOnMainThreadAfterDelay(double seconds, std::function<void()> block);
void AXPerformBlockOnMainThreadAfterDelay(platform::Duration delay, std::function<void()> block);

// ---- Notifications ----
using Panelry::AccessibilityNotification;
inline constexpr AccessibilityNotification UIAccessibilityScreenChangedNotification =
    AccessibilityNotification::ScreenChanged;
inline constexpr AccessibilityNotification UIAccessibilityLayoutChangedNotification =
    AccessibilityNotification::LayoutChanged;
inline constexpr AccessibilityNotification UIAccessibilityAnnouncementNotification =
    AccessibilityNotification::Announcement;
// The argument: an announcement's text, or the element to focus (its label is recorded).
void UIAccessibilityPostNotification(AccessibilityNotification notification, const Value &argument = {});

// ---- Screen geometry (rectangles and paths in a view's coordinates) ----
// The view is any value that is a kit view; for another value the rectangle comes back unchanged.
Rect UIAccessibilityConvertFrameToScreenCoordinates(Rect rect, const Value &view);
Rect UIAccessibilityFrameForBounds(const Value &view, Rect bounds);
Panelry::AccessibilityPath
UIAccessibilityConvertPathToScreenCoordinates(const Panelry::AccessibilityPath &path, const Value &view);

// ---- Joining ----
std::string AXStringForVariables(std::initializer_list<Value> parts);
// The same join, answered as a value: nil when every part is absent.
Value UIAXStringForVariables(std::initializer_list<Value> parts);
// The text one part speaks (empty when absent).
std::string AXSpokenText(const Value &part);

// Whether the platform is an internal install (the device property "InternalBuild"; NO when absent).
bool AXIsInternalInstall();

} // namespace axrt
