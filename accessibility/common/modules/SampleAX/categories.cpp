// SampleAX's safe categories: one of each pattern the bundles use (reload, annotate, join, safe
// blocks with a start value, a platform class under a name of its own, a string drawn then a
// button image set, geometry to the screen), a plain category on the root class, an element class
// and a category for a class that a host bundle brings later.
#include "sample.h"

#include <axrt/associated.h>
#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/services.h>

using axrt::Call;
using axrt::Value;

namespace {

constexpr const char *kLastDrawnKey = "AXSampleLastDrawnString";

} // namespace

AX_SAFE_CATEGORY(SampleCardViewAccessibility, "SampleCardView") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClass("SampleCardView");
        m.validateClassIsKindOfClass("SampleCardView", "UIView");
        m.validateClassHasInstanceVariableWithType("SampleCardView", "_titleLabel", "UILabel");
        m.validateClassHasInstanceMethodWithFullSignature("SampleCardView", "subtitle", {"@"});
        m.validateClassHasInstanceMethodWithFullSignature("SampleCardView", "refreshWithCount:", {"v", "i"});
        m.validateClassHasInstanceMethodWithFullSignature("SampleCardView", "loadRings", {"@"});
        m.validateClassHasClassMethodWithFullSignature("SampleCardView", "cardWithTitle:", {"@", "@"});
        m.validateClassConformsToProtocol("SampleCardView", "SampleCardDataSource");
        m.validateProtocolHasRequiredInstanceMethod("SampleCardDataSource", "loadRings");
    });
    category.method("isAccessibilityElement", "c", [](const Call &) { return Value(true); });
    // join: the title label object, the subtitle and the bundle's word for a card.
    category.method("accessibilityLabel", "@", [](const Call &c) {
        return axrt::UIAXStringForVariables({axrt::safeValueForKey(c.self, "titleLabel"),
                                             axrt::safeValueForKey(c.self, "subtitle"),
                                             sample_ax::localized("sample.card")});
    });
    // A host call that may raise, in a safe block with its start value.
    category.method("accessibilityValue", "@", [](const Call &c) {
        Value rings = sample_ax::localized("sample.no.rings");
        axrt::AXPerformSafeBlock([&] { rings = axrt::send(c.self, "loadRings"); });
        return rings;
    });
    category.method("accessibilityTraits", "Q", [](const Call &c) {
        return Value(c.callSuper().unsignedValue() | Panelry::kTraitButton);
    });
    // The frame widened by 10 points on each side, in the view's superview, on the screen.
    category.method("accessibilityFrame", "{Rect}", [](const Call &c) {
        axrt::Rect frame = axrt::safeValueForKey(c.self, "frame").rect().value_or(axrt::Rect{});
        axrt::Rect wide =
            axrt::Rect::make(frame.minX() - 10, frame.minY(), frame.width() + 20, frame.height());
        return Value(axrt::UIAccessibilityConvertFrameToScreenCoordinates(
            wide, axrt::safeValueForKey(c.self, "superview")));
    });
    // reload: after the host's refresh, the reload hook.
    category.method("refreshWithCount:", "vi", [](const Call &c) {
        c.callSuper();
        axrt::send(c.self, "_accessibilityLoadAccessibilityInformation");
        return Value();
    });
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        c.callSuper();
        // annotate: the title label is no element of its own; the card says it.
        axrt::send(axrt::safeValueForKey(c.self, "titleLabel"), "setIsAccessibilityElement:", false);
        axrt::send(c.self, "setAccessibilityIdentifier:", "SampleCard");
        axrt::UIAccessibilityPostNotification(axrt::UIAccessibilityLayoutChangedNotification);
        return Value();
    });
    category.classMethod("cardWithTitle:", "@@", [](const Call &c) {
        Value card = c.callSuper();
        axrt::send(card, "setAccessibilityHint:", sample_ax::localized("sample.card.hint"));
        return card;
    });
}

AX_SAFE_CATEGORY(SampleListControllerAccessibility, "SampleListController") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceMethodWithFullSignature("SampleListController", "viewDidLoad", {"v"});
    });
    category.method("viewDidLoad", "v", [](const Call &c) {
        c.callSuper();
        Value item = axrt::safeValueForKeyPath(c.self, "navigationItem.rightBarButtonItem");
        axrt::send(item, "setAccessibilityLabel:", sample_ax::localized("sample.today"));
        return Value();
    });
}

// A platform class under a name of its own: a button whose image is set right after a string was
// drawn speaks that string.
AX_SAFE_CATEGORY(SampleUIButtonAccessibility, "UIButton") {
    category.method("setImage:forState:", "v@Q", [](const Call &c) {
        c.callSuper();
        Value strings(axrt::AXSafeClassFromString("QOBString"));
        Value last = axrt::associatedValue(strings, kLastDrawnKey);
        if (!last.isNil()) {
            axrt::send(c.self, "setAccessibilityLabel:", last);
            axrt::setAssociatedValue(strings, kLastDrawnKey, Value());
        }
        return Value();
    });
}

AX_SAFE_CATEGORY(SampleQOBStringAccessibility, "QOBString") {
    category.method("drawInRect:withAttributes:", "v{Rect}@", [](const Call &c) {
        c.callSuper();
        axrt::setAssociatedValue(c.self, kLastDrawnKey, c.self, axrt::AssociationPolicy::Copy);
        return Value();
    });
}

// Installed by the late pass, once the host bundle "SampleLateKit" has brought its class.
AX_SAFE_CATEGORY(SampleLateViewAccessibility, "SampleLateView") {
    category.validations([](axrt::ValidationManager &m) { m.validateClass("SampleLateView"); });
    category.method("accessibilityLabel", "@",
                    [](const Call &) { return sample_ax::localized("sample.late"); });
    category.method("isAccessibilityElement", "c", [](const Call &) { return Value(true); });
}

namespace {

// QOBObject(AXSamplePriv): every object can greet, and other bundles may call it by name.
[[maybe_unused]] const bool kPrivRegistered =
    axcommon::registerCategory("QOBObject", "AXSamplePriv",
                               {{axrt::Side::Instance, "_axSampleGreeting", "@",
                                 [](const Call &) { return sample_ax::localized("sample.greeting"); }}});

// An element of the bundle's own: a slice with an index, framed and labelled by its delegate.
[[maybe_unused]] const bool kSliceRegistered =
    axcommon::registerClass({"SampleSliceElement",
                             "PNLAccessibilityElement",
                             {{"_sliceIndex", "Q"}},
                             {{axrt::Side::Instance, "sliceIndex", "Q",
                               [](const Call &c) { return c.object()->ivar("_sliceIndex"); }},
                              {axrt::Side::Instance, "setSliceIndex:", "vQ", [](const Call &c) {
                                   c.object()->setIvar("_sliceIndex", c.arg(0));
                                   return Value();
                               }}}});

} // namespace
