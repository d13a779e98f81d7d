// The activity rings: one arc says its percentage or that its goal is met; the three-ring view says
// all three, or that it has no data while it is faded.
#include "kelvora.h"

#include <axrt/associated.h>
#include <axrt/formatting.h>
#include <axrt/keys.h>
#include <axrt/kit.h>

using axrt::Call;
using axrt::Value;

namespace {

// Turns the fill of the activity rings into speech. The faded state is copied under this key
// whenever setFaded: runs, and the description checks it before it looks at a ring. The three-ring
// view's label and the label of the image it renders come from the same description and differ
// only in how they treat empty rings. A single arc speaks for itself, without regard to fading.
constexpr const char *kFadedKey = "AXFaded";

// The rings' description; without zero values allowed, rings all at or below the threshold say nothing.
Value ringDescription(const Value &rings, bool allowZeroValues) {
    // Comes first, so a faded view says it has no data whatever its arcs hold, and even where zero
    // values are not allowed.
    if (axrt::accessibilityBoolValueForKey(rings, kFadedKey))
        return kelvora::localized("no.ring.data");
    double calories =
        axrt::safeDoubleForKey(axrt::safeValueForKey(rings, "_calorieArcView"), "percentageFull");
    double brisk = axrt::safeDoubleForKey(axrt::safeValueForKey(rings, "_briskArcView"), "percentageFull");
    double active =
        axrt::safeDoubleForKey(axrt::safeValueForKey(rings, "_sedentaryArcView"), "percentageFull");
    // The arcs report floats. Widening the float 0.001f gives a ring of exactly that fill the same
    // double, so it still counts as empty; the double 0.001 is slightly smaller and would let it
    // through.
    const double threshold = static_cast<double>(0.001f);
    // All three must be empty: fills of 0, 0 and 0.0005 say nothing, while 0, 0 and 0.5 describe
    // all the rings, zeros included.
    if (!allowZeroValues && calories <= threshold && brisk <= threshold && active <= threshold)
        return Value();
    // With capping on, exactly 1.0 reads as completed, while 1.2 is still spoken as a percentage.
    return accessibilityDescriptionForPercentages(calories, brisk, active, true);
}

} // namespace

AX_SAFE_CATEGORY(KSQArcViewAccessibility, "KSQArcView") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceMethodWithFullSignature("KSQArcView", "percentageFull", {"f"});
    });
    category.method("isAccessibilityElement", "c", [](const Call &) { return Value(true); });
    category.method("accessibilityLabel", "@", [](const Call &c) {
        float full = axrt::safeFloatForKey(c.self, "percentageFull");
        // Only an exact 1 counts as met; 0.999 goes on to the percentage formatter.
        if (full == 1.0f)
            return kelvora::localized("lifestyle.goal.completed");
        return Value(axrt::AXFormatFloatWithPercentage(full));
    });
}

AX_SAFE_CATEGORY(KSQThreeRingViewAccessibility, "KSQThreeRingView") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceMethodWithFullSignature("KSQThreeRingView", "image", {"@"});
        m.validateClassHasInstanceMethodWithFullSignature("KSQThreeRingView", "setFaded:", {"v", "c"});
        m.validateClassHasInstanceMethodWithFullSignature("KSQArcView", "percentageFull", {"f"});
        for (const char *arc : {"_calorieArcView", "_briskArcView", "_sedentaryArcView"})
            m.validateClassHasInstanceVariableWithType("KSQThreeRingView", arc, "KSQArcView");
    });
    category.method("setFaded:", "vc", [](const Call &c) {
        c.callSuper();
        // Kept on the view itself, so each view has its own state and a view never told to fade
        // reads as not faded.
        axrt::accessibilitySetBoolValue(c.self, c.arg(0).boolValue(), kFadedKey);
        return Value();
    });
    category.method("_axFaded", "c", [](const Call &c) {
        return Value(axrt::accessibilityBoolValueForKey(c.self, kFadedKey));
    });
    category.method("accessibilityLabel", "@", [](const Call &c) { return ringDescription(c.self, false); });
    category.method("image", "@", [](const Call &c) {
        Value image = c.callSuper();
        // The label is a snapshot taken when the image is asked for. Zero values are allowed here,
        // so empty rings give the image a description where the view itself stays silent.
        axrt::send(image, "setAccessibilityLabel:", ringDescription(c.self, true));
        return image;
    });
}
