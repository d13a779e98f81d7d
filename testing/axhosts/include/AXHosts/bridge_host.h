// Host fixtures of the companion application for the Bridge bundle: what its categories read
// beyond what they declare.
//
// Invariants: main thread; call after the skeleton is defined.
#pragma once

#include <AXHosts/skeleton.h>

#include <axrt/runtime.h>
#include <axrt/value.h>

#include <map>
#include <string>

namespace axhosts::bridge {

// The skeleton's bases where the names mislead the guess.
std::map<std::string, std::string> bridgeBases();
// The layout editor's icon classes as its bundle brings them: their bases, and late (defined when
// "TrunselLayoutSettings" loads).
void addLayoutEditorVariant(SkeletonVariant &variant);

// DLVScannerActivityView (an activity indicator), the wrist choice's `_deviceInsignia` (an image view) and
// HVQBridgeCuffetAttributeController: +sharedDeviceController with `material`, `size` and `edition`, and
// +resourceString:material:size:forAttributes: answering "<base>.<material>.<size>.<attributes>".
void addBridgeMembers(axrt::Runtime &runtime);
// The layout editor's icon classes the bundle names but declares nothing of (TRNUILayoutIconView on
// UIView, TRNUILayoutCalendarView on it): what the editor's bundle brings before the skeleton's own.
void defineLayoutIconClasses(axrt::Runtime &runtime);
// The field of icons' `beginDraggingView:atPoint:node:` and `loadIconViews`, which the editor's bundle
// overrides without declaring (host methods that do nothing here). Call once the field's class is defined.
void addLayoutEditorMembers(axrt::Runtime &runtime);
// The shared attribute controller's values.
void setWristAttributes(const std::string &material, const std::string &size, int edition);

} // namespace axhosts::bridge
