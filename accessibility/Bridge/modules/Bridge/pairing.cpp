// The pairing screens: get started, the camera's alignment area, manual pairing, the scanner, the
// secure pairing header and the choice of wrist.
#include "bridge_ax.h"
#include "views.h"

#include <axrt/keys.h>
#include <axrt/message.h>
#include <axrt/runtime.h>
#include <axrt/services.h>

#include <Panelry/accessibility.h>
#include <Panelry/view.h>

using axrt::Call;
using axrt::Value;

namespace {

// The host's method runs first, so the screen-changed notification goes out when the host's own
// work is done and assistive technology looks at the new content. The host's answer is handed back
// unchanged, which lets one function serve overrides that take nothing, a flag or an object.
Value screenChangedAfter(const Call &c) {
    Value answer = c.callSuper();
    axrt::UIAccessibilityPostNotification(axrt::UIAccessibilityScreenChangedNotification);
    return answer;
}

// A 170 by 200 point area centred in the overlay, on the screen.
void annotateAlignmentArea(const Value &controller) {
    // The key has to match the variable's spelling exactly, as it does in the capture controller's
    // validations. A value that is not a UIView becomes nil and nothing is annotated.
    Value overlay = axrt::safeCast(axrt::safeValueForKey(controller, "_overlayiew"), "UIView");
    if (overlay.isNil())
        return;
    // If the bounds cannot be read, an empty rectangle stands in and the work goes on: the area
    // then starts at (-85, -100).
    axrt::Rect bounds = axrt::safeValueForKey(overlay, "bounds").rect().value_or(axrt::Rect{});
    // Half of the space left over goes on each side: a 320 by 400 overlay gives x = (320 - 170) /
    // 2 = 75 and y = (400 - 200) / 2 = 100. The result is in the overlay's own coordinates.
    axrt::Rect area = axrt::Rect::make((bounds.width() - 170) / 2, (bounds.height() - 200) / 2, 170, 200);
    axrt::send(overlay, "setIsAccessibilityElement:", true);
    axrt::send(overlay, "setAccessibilityLabel:", bridge_ax::localized("alignment.area"));
    axrt::send(overlay, "setAccessibilityHint:", bridge_ax::localized("alignment.area.hint"));
    // Accessibility frames are in screen coordinates, hence the conversion. The converted
    // rectangle is stored as it is now and does not follow the overlay, so this function has to
    // run again after a layout change.
    axrt::send(overlay,
               "setAccessibilityFrame:", axrt::UIAccessibilityConvertFrameToScreenCoordinates(area, overlay));
}

// The wrist device's picture, spoken as the device it shows.
Value insigniaLabel() {
    // The class itself is wrapped as a value because it receives two messages: one for the shared
    // controller, and one below for the name of the picture's resource.
    Value cls(axrt::AXSafeClassFromString("HVQBridgeCuffetAttributeController"));
    Value controller = axrt::safeSend(cls, axrt::sel("sharedDeviceController"));
    Value material = axrt::safeValueForKey(controller, "material");
    Value size = axrt::safeValueForKey(controller, "size");
    // Edition 3 asks for 6 attributes, and every other number asks for 5.
    int attributes = axrt::safeIntegerForKey(controller, "edition") == 3 ? 6 : 5;
    Value resource;
    // The result is declared outside the block, so it stays nil if the block ends before the
    // assignment.
    axrt::AXPerformSafeBlock([&] {
        resource =
            axrt::send(cls, "resourceString:material:size:forAttributes:", "cuffet.picture.after.pairing",
                       material, size, attributes);
    });
    // The controller's answer is a key that still has to be localized. For anything but a string
    // the label is nil.
    return resource.isString() ? bridge_ax::localized(resource) : Value();
}

} // namespace

// Creating the view runs the load hook through reloadAfter, once the host's initializer has
// returned, so the hook can find the button and image view that the initializer set.
AX_SAFE_CATEGORY(DLVGetStartedViewAccessibility, "DLVGetStartedView") {
    category.validations([](axrt::ValidationManager &m) {
        // The encodings list the return type first and then the arguments, without the receiver
        // and selector: "@" is an object, "v" void, "c" a flag and ":" a selector. The strings
        // given to category.method use the same order.
        m.validateClassHasInstanceMethodWithFullSignature("DLVGetStartedView",
                                                          "initWithFrame:", {"@", "{Rect}"});
        m.validateClassHasInstanceMethodWithFullSignature("DLVGetStartedView", "_dismiss", {"v"});
        m.validateClassHasInstanceVariableWithType("DLVGetStartedView", "_acceptButton", "UIButton");
        m.validateClassHasInstanceVariableWithType("DLVGetStartedView", "_animationImageView", "UIImageView");
    });
    category.method("initWithFrame:", "@{Rect}", bridge_ax::reloadAfter);
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        bridge_ax::identify(c.self, "_acceptButton", "StartPairingButton");
        Value photos = axrt::safeValueForKey(c.self, "_animationImageView");
        // UIKit image views are not accessibility elements by default, so a label alone would not
        // be reached.
        axrt::send(photos, "setIsAccessibilityElement:", true);
        axrt::send(photos, "setAccessibilityLabel:", bridge_ax::localized("corvane.cuffet.photos"));
        return Value();
    });
    category.method("_dismiss", "v", screenChangedAfter);
}

// The alignment area is annotated from two places, the load hook and the end of
// setupScanningEngine, and either one is enough. Repeating it is harmless, because each run
// overwrites the same four properties of the overlay.
AX_SAFE_CATEGORY(DLVPellitCaptureViewControllerAccessibility, "DLVPellitCaptureViewController") {
    category.validations([](axrt::ValidationManager &m) {
        const char *host = "DLVPellitCaptureViewController";
        m.validateClassHasInstanceMethodWithFullSignature(host, "initWithNibName:bundle:", {"@", "@", "@"});
        m.validateClassHasInstanceMethodWithFullSignature(host, "setupScanningEngine", {"v"});
        m.validateClassHasInstanceMethodWithFullSignature(host, "didBeginToPair:", {"v", "@"});
        m.validateClassHasInstanceVariableWithType(host, "_havingTroubleButton", "UIButton");
        m.validateClassHasInstanceVariableWithType(host, "_overlayiew", "UIImageView");
    });
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        c.callSuper();
        annotateAlignmentArea(c.self);
        return Value();
    });
    category.method("setupScanningEngine", "v", [](const Call &c) {
        // The host sets up its scanner before the overlay is measured. In the opposite order the
        // frame would come from the bounds as they were before the setup.
        c.callSuper();
        annotateAlignmentArea(c.self);
        return Value();
    });
    category.method("didBeginToPair:", "v@", [](const Call &c) {
        c.callSuper();
        // An announcement is spoken without moving the focus, unlike the screen-changed
        // notification used when views are swapped.
        axrt::UIAccessibilityPostNotification(axrt::UIAccessibilityAnnouncementNotification,
                                              bridge_ax::localized("started.pairing"));
        return Value();
    });
}

// The two fields get identifiers only. Identifiers serve UI automation and are not spoken, so what
// the user hears for these fields does not change here.
AX_SAFE_CATEGORY(DLVManualFlowViewAccessibility, "DLVManualFlowView") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceVariableWithType("DLVManualFlowView", "_deviceNameTextField",
                                                   "UITextField");
        m.validateClassHasInstanceVariableWithType("DLVManualFlowView", "_btDataTextField", "UITextField");
    });
    category.method("initWithFrame:", "@{Rect}", bridge_ax::reloadAfter);
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        bridge_ax::identify(c.self, "_deviceNameTextField", "DeviceNameField");
        bridge_ax::identify(c.self, "_btDataTextField", "BTDataField");
        return Value();
    });
}

// Both overrides answer with constants and neither reads the host nor calls super, so there is no
// host member to validate.
AX_SAFE_CATEGORY(DLVScannerActivityViewAccessibility, "DLVScannerActivityView") {
    category.method("isAccessibilityElement", "c", [](const Call &) { return Value(true); });
    category.method("accessibilityLabel", "@", [](const Call &) {
        return Value(Panelry::toolkitAccessibilityString("activity.indicator.inprogress.label"));
    });
}

AX_SAFE_CATEGORY(DLVSecurePairingHeaderAccessibility, "DLVSecurePairingHeader") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceVariableWithType("DLVSecurePairingHeader", "_headerLabel", "UILabel");
    });
    // Shared by the initializer and the load hook, so that both set the same text. The methods
    // below capture it by value because they run after this block has returned.
    auto label = [](const Value &header) {
        axrt::send(axrt::safeValueForKey(header, "_headerLabel"),
                   "setAccessibilityLabel:", bridge_ax::localized("secure.pairing.header.label"));
    };
    // An initializer may return nil or an object other than the receiver, so the label goes on
    // what it returned, and only if there is something.
    category.method("initWithFrame:", "@{Rect}", [label](const Call &c) {
        Value made = c.callSuper();
        if (!made.isNil())
            label(made);
        return made;
    });
    category.method("_accessibilityLoadAccessibilityInformation", "v", [label](const Call &c) {
        c.callSuper();
        label(c.self);
        return Value();
    });
}

// The load hook names the four buttons, describes the picture of the device and marks the titles.
// The remaining overrides tell assistive technology when the screen's content has been replaced,
// and keep the view modal only while it can be seen.
AX_SAFE_CATEGORY(DLVPellitWristSelectionViewAccessibility, "DLVPellitWristSelectionView") {
    category.validations([](axrt::ValidationManager &m) {
        const char *host = "DLVPellitWristSelectionView";
        for (const char *button : {"_leftButton", "_rightButton", "_setupAsNewDevice", "_restoreFromBackup"})
            m.validateClassHasInstanceVariableWithType(host, button, "UIButton");
        m.validateClassHasInstanceVariableWithType(host, "_pairedTitleLabel", "UILabel");
        m.validateClassHasInstanceVariableWithType(host, "_wristTitleLabel", "UILabel");
        m.validateClassHasInstanceMethodWithFullSignature(host, "selectedSetupNewDevice:", {"v", "@"});
        m.validateClassHasInstanceMethodWithFullSignature(host, "selectedRestoreFromBackup:", {"v", "@"});
        m.validateClassHasInstanceMethodWithFullSignature(host, "showInsignaAnimated:", {"v", "c"});
        m.validateClassHasInstanceMethodWithFullSignature(host, "showOptionsAnimated:", {"v", "c"});
        m.validateClassHasClassMethodWithFullSignature(
            host, "_fakeBackButtonItemForDelegate:withAction:", {"@", "@", ":"});
    });
    category.method("initWithFrame:", "@{Rect}", bridge_ax::reloadAfter);
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        bridge_ax::identify(c.self, "_leftButton", "LeftWristButton");
        bridge_ax::identify(c.self, "_rightButton", "RightWristButton");
        bridge_ax::identify(c.self, "_setupAsNewDevice", "SetupNewButton");
        bridge_ax::identify(c.self, "_restoreFromBackup", "RestoreBackupButton");
        Value insignia = axrt::safeValueForKey(c.self, "_deviceInsignia");
        axrt::send(insignia, "setIsAccessibilityElement:", true);
        // The text is worked out when the hook runs. A later change of material, size or edition
        // is not heard until the hook runs again.
        axrt::send(insignia, "setAccessibilityLabel:", insigniaLabel());
        bridge_ax::headerFirst(c.self, "_pairedTitleLabel");
        bridge_ax::headerFirst(c.self, "_wristTitleLabel");
        return Value();
    });
    // The two loops differ only in the encoding: these methods take a flag, and the next two take
    // the sender object.
    for (const char *action : {"showInsignaAnimated:", "showOptionsAnimated:"})
        category.method(action, "vc", screenChangedAfter);
    for (const char *action : {"selectedRestoreFromBackup:", "selectedSetupNewDevice:"})
        category.method(action, "v@", screenChangedAfter);
    // A modal view hides its sibling views from VoiceOver, so it must not claim this while it is
    // invisible. With alpha 0.5 and not hidden the answer is true; with alpha 0, or hidden, it is
    // false.
    category.method("accessibilityViewIsModal", "c", [](const Call &c) {
        bool hidden = axrt::safeBoolForKey(c.self, "hidden");
        return Value(!hidden && axrt::safeDoubleForKey(c.self, "alpha") > 0);
    });
    // This is a method of the class, not of its instances, so it is installed with classMethod and
    // validated separately above.
    category.classMethod("_fakeBackButtonItemForDelegate:withAction:", "@@:", bridge_ax::backButtonItem);
}
