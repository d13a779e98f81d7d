// The setup screens: setup pages, the opt-in, setup finished and the sync progress.
#include "bridge_ax.h"
#include "views.h"

#include <AXCommon/format.h>

#include <axrt/associated.h>
#include <axrt/formatting.h>
#include <axrt/keys.h>
#include <axrt/message.h>
#include <axrt/services.h>

#include <Panelry/view.h>

using axrt::Call;
using axrt::Value;

namespace {

// The finished controller stores this mark on the sync view and syncValue reads it there, so both
// have to use the same key.
constexpr const char *kSyncComplete = "SyncComplete";

// The spoken value of the sync view. Once the sync is marked complete it is nil, which leaves only
// the label to be spoken.
Value syncValue(const Value &view) {
    if (axrt::accessibilityBoolValueForKey(view, kSyncComplete))
        return {};
    Value progress = bridge_ax::firstDescendantOfClass(view, "HVQBridgeProgressView");
    // Without a progress view below the sync view the fraction is 0 and reads "0%". A progress of
    // 0.42 reads "42%".
    float fraction = progress.isNil() ? 0.0f : axrt::safeFloatForKey(progress, "currentProgress");
    Value text(axrt::UIAXFormatFloatWithPercentage(fraction));
    if (!axrt::AXIsInternalInstall())
        return text;
    // On internal installs the text of the first label below the view is joined to the percentage.
    Value label = axrt::send(bridge_ax::firstDescendantOfClass(view, "UILabel"), "accessibilityLabel");
    return axrt::UIAXStringForVariables(
        {text, axcommon::formatString(Value("Corvane Internal Info: %@"), {label})});
}

} // namespace

namespace bridge_ax {

// Changes the custom view inside the item and returns the host's item itself. The label is copied
// from the first UILabel below that view at this moment, so it does not follow later changes of
// the title.
Value backButtonItem(const Call &c) {
    Value item = c.callSuper();
    Value view = axrt::safeValueForKey(item, "customView");
    axrt::send(view, "setIsAccessibilityElement:", true);
    // This replaces the view's traits as a whole, so both have to be given together.
    axrt::send(view, "setAccessibilityTraits:", Panelry::kTraitButton | Panelry::kTraitBackButton);
    axrt::send(view, "setAccessibilityLabel:",
               axrt::send(firstDescendantOfClass(view, "UILabel"), "accessibilityLabel"));
    return item;
}

} // namespace bridge_ax

// The title is marked again after each update as well as after loading. Both host methods return
// nothing, so reloadAfter sends the hook to the receiver. A repeated run adds no second header
// trait, because the bit is combined with those already set.
AX_SAFE_CATEGORY(DLVSetupPageViewControllerAccessibility, "DLVSetupPageViewController") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceMethodWithFullSignature("DLVSetupPageViewController", "viewDidLoad", {"v"});
        m.validateClassHasInstanceMethodWithFullSignature("DLVSetupPageViewController", "updateTitleLabel",
                                                          {"v"});
        m.validateClassHasInstanceVariableWithType("DLVSetupPageViewController", "_titleLabel", "UILabel");
    });
    category.method("viewDidLoad", "v", bridge_ax::reloadAfter);
    category.method("updateTitleLabel", "v", bridge_ax::reloadAfter);
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        bridge_ax::headerFirst(c.self, "_titleLabel");
        return Value();
    });
}

AX_SAFE_CATEGORY(DLVOptinViewControllerAccessibility, "DLVOptinViewController") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceVariableWithType("DLVOptinViewController", "_suggestedChoiceButton",
                                                   "UIButton");
    });
    category.method("init", "@", bridge_ax::reloadAfter);
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        c.callSuper();
        bridge_ax::identify(c.self, "_suggestedChoiceButton", "SuggestedChoiceButton");
        return Value();
    });
}

// This controller tells the sync view about completion. The sync view's own overrides then read
// the mark and the label left on it here.
AX_SAFE_CATEGORY(DLVSetupFinishedViewControllerAccessibility, "DLVSetupFinishedViewController") {
    category.validations([](axrt::ValidationManager &m) {
        const char *host = "DLVSetupFinishedViewController";
        m.validateClassHasInstanceVariableWithType(host, "_doneButton", "UIButton");
        m.validateClassHasInstanceVariableWithType(host, "_cuffetView", "DLVSetupDeviceSyncView");
        m.validateClassHasInstanceMethodWithFullSignature(host, "setIsSyncComplete:", {"v", "c"});
        m.validateClassHasClassMethodWithFullSignature(
            host, "fakeBackButtonItemForDelegate:withAction:", {"@", "@", ":"});
    });
    category.method("init", "@", bridge_ax::reloadAfter);
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        bridge_ax::identify(c.self, "_doneButton", "GoToBridgeButton");
        return Value();
    });
    category.method("setIsSyncComplete:", "vc", [](const Call &c) {
        c.callSuper();
        // A call with false goes to the host and changes nothing else.
        if (c.arg(0).boolValue()) {
            Value sync = axrt::safeValueForKey(c.self, "_cuffetView");
            // The mark silences the percentage and the label replaces the progress text. With only
            // one of them set, the view would read "Sync complete" with a percentage, or the
            // progress label with no value.
            axrt::accessibilitySetBoolValue(sync, true, kSyncComplete);
            axrt::send(sync, "setAccessibilityLabel:", bridge_ax::localized("sync.complete"));
        }
        return Value();
    });
    category.classMethod("fakeBackButtonItemForDelegate:withAction:", "@@:", bridge_ax::backButtonItem);
}

// The view is a single element, so VoiceOver does not reach the views inside it. That is why its
// value has to fetch the progress from a descendant.
AX_SAFE_CATEGORY(DLVSetupDeviceSyncViewAccessibility, "DLVSetupDeviceSyncView") {
    category.validations([](axrt::ValidationManager &m) {
        // The progress is read from another class than the host, so that class and its float
        // getter are validated too.
        m.validateClass("HVQBridgeProgressView");
        m.validateClassHasInstanceMethodWithFullSignature("HVQBridgeProgressView", "currentProgress", {"f"});
    });
    category.method("isAccessibilityElement", "c", [](const Call &) { return Value(true); });
    // With this trait assistive technology polls the value from time to time, so no notification
    // is needed for each step.
    category.method("accessibilityTraits", "Q",
                    [](const Call &) { return Value(Panelry::kTraitUpdatesFrequently); });
    category.method("accessibilityLabel", "@", [](const Call &c) {
        // Asks for the label that was set explicitly. Sending accessibilityLabel to the view here
        // would come back to this same method without end.
        Value own = axrt::send(c.self, "accessibilityUserDefinedLabel");
        return own.stringOr().empty() ? bridge_ax::localized("sync.progress") : own;
    });
    category.method("accessibilityValue", "@", [](const Call &c) { return syncValue(c.self); });
}
