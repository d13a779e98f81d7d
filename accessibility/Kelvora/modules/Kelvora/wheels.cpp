// The date picker's wheels named after the labels above them, and scroll wheels made adjustable:
// their value, one step up or down, and activation when focused.
#include "kelvora.h"

#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/services.h>

#include <Panelry/view.h>

using axrt::Call;
using axrt::Value;

namespace {

// Moves the wheel to `index` as a turn by hand does, telling the wheel's listeners.
void moveWheel(const Value &wheel, uint64_t index) {
    // The index is set before the listeners are told, so they find the wheel already at its new
    // place. Both steps share one block: if setting the index throws, nobody is told of a move.
    axrt::AXPerformSafeBlock([&] {
        axrt::send(wheel, "setCurrentIndex:", index);
        axrt::send(wheel, "_alertDidChangeToCurrentIndex:", index);
    });
}

} // namespace

// Names each wheel after the text of its label view. The text is copied when the loading method
// runs, so a label whose text changes later needs another run to pass it on.
AX_SAFE_CATEGORY(KLVDatePickerAccessibility, "KLVDatePicker") {
    category.validations([](axrt::ValidationManager &m) {
        for (const char *ivar :
             {"_dateWheel", "_monthWheel", "_yearWheel", "_dayLabel", "_monthLabel", "_yearLabel"})
            m.validateClassHasInstanceVariable("KLVDatePicker", ivar);
    });
    category.method("initWithFrame:", "@{Rect}", [](const Call &c) {
        Value picker = c.callSuper();
        // Sent to the picker that the original initializer returns, because the wheels and labels
        // are looked up in its variables.
        axrt::send(picker, "_accessibilityLoadAccessibilityInformation");
        return picker;
    });
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        const std::pair<const char *, const char *> wheels[] = {
            {"_dateWheel", "_dayLabel"}, {"_monthWheel", "_monthLabel"}, {"_yearWheel", "_yearLabel"}};
        for (const auto &[wheel, label] : wheels) {
            Value labelView = axrt::safeValueForKey(c.self, label);
            axrt::send(axrt::safeValueForKey(c.self, wheel),
                       "setAccessibilityLabel:", axrt::safeValueForKey(labelView, "text"));
            // The wheel now speaks this text, so the label stops being an element of its own and
            // isn't read a second time.
            axrt::send(labelView, "setIsAccessibilityElement:", false);
        }
        return Value();
    });
}

// Keeps no state of its own: value, increment and decrement each read the current index, and where
// needed the delegate, at the moment of the call. A step therefore starts from where the wheel
// stands, even if it was turned by hand in between.
AX_SAFE_CATEGORY(KLVScrollWheelAccessibility, "KLVScrollWheel") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceMethodWithFullSignature("KLVScrollWheel", "delegate", {"@"});
        m.validateClassHasInstanceMethodWithFullSignature("KLVScrollWheel", "currentIndex", {"I"});
        m.validateClassHasInstanceMethodWithFullSignature("KLVScrollWheel", "setCurrentIndex:", {"v", "I"});
        m.validateClassHasInstanceMethodWithFullSignature("KLVScrollWheel",
                                                          "_alertDidChangeToCurrentIndex:", {"v", "I"});
        m.validateClassHasInstanceMethodWithFullSignature("KLVScrollWheel",
                                                          "_setActiveScrollwheelIfNotActive", {"v"});
    });
    category.method("isAccessibilityElement", "c", [](const Call &) { return Value(true); });
    category.method("accessibilityTraits", "Q", [](const Call &c) {
        // The new traits are added to those the wheel already has. The adjustable trait is what
        // makes assistive technology offer the increment and decrement actions below.
        return Value(c.callSuper().unsignedValue() | Panelry::kTraitAdjustable | Panelry::kTraitPicker);
    });
    category.method("accessibilityValue", "@", [](const Call &c) {
        Value delegate = axrt::safeValueForKey(c.self, "delegate");
        Value title;
        // The title stays nil if the delegate doesn't offer this method or fails in it.
        if (axrt::respondsToSelector(delegate, "scrollWheel:titleForItemAtIndex:"))
            axrt::AXPerformSafeBlock([&] {
                title = axrt::send(delegate, "scrollWheel:titleForItemAtIndex:", c.self,
                                   axrt::safeUnsignedIntegerForKey(c.self, "currentIndex"));
            });
        return title;
    });
    category.method("accessibilityIncrement", "v", [](const Call &c) {
        Value delegate = axrt::safeValueForKey(c.self, "delegate");
        // Without an answer from the delegate the count stays 0, no index is below it, and the
        // wheel doesn't move.
        uint64_t rows = 0;
        if (axrt::respondsToSelector(delegate, "numberOfRowsInScrollWheel:"))
            axrt::AXPerformSafeBlock(
                [&] { rows = axrt::send(delegate, "numberOfRowsInScrollWheel:", c.self).unsignedValue(); });
        uint64_t next = axrt::safeUnsignedIntegerForKey(c.self, "currentIndex") + 1;
        // The wheel stops at its last row instead of starting over: with 5 rows, index 3 moves to
        // 4, but from 4 the next would be 5 and nothing happens.
        if (next < rows)
            moveWheel(c.self, next);
        return Value();
    });
    category.method("accessibilityDecrement", "v", [](const Call &c) {
        uint64_t index = axrt::safeUnsignedIntegerForKey(c.self, "currentIndex");
        // The index is unsigned, so 0 - 1 would wrap to a huge number; at the first row the step
        // is dropped.
        if (index != 0)
            moveWheel(c.self, index - 1);
        return Value();
    });
    category.method("accessibilityElementDidBecomeFocused", "v", [](const Call &c) {
        // Focus alone makes the wheel the active one, with no touch needed; a failure in that call
        // goes no further than the block.
        axrt::AXPerformSafeBlock([&] { axrt::send(c.self, "_setActiveScrollwheelIfNotActive"); });
        return Value();
    });
}
