// The date picker's wheel labels and adjustable scroll wheels.
#include "fixture.h"

#include <Panelry/view.h>

namespace kelvora_tests {
namespace {

// Drives the date picker and the scroll wheels by the messages an assistive client would send, and
// reads the result from labels, values and host variables. The picker test fills in wheels and
// labels by hand and then asks for a reload. The wheel tests start at the last row, at the first
// row, and with delegates that give no usable answer.
TEST_F(KelvoraTest, TheDatePickerNamesItsWheelsAfterTheirLabelsWhenItIsMade) {
    // The skeleton's initWithFrame: makes nothing, so the wheels are in place before the picker is.
    const char *parts[][2] = {
        {"_dateWheel", "_dayLabel"}, {"_monthWheel", "_monthLabel"}, {"_yearWheel", "_yearLabel"}};
    const char *texts[] = {"Day", "Month", "Year"};
    Value picker = builder_->view("picker", "KLVDatePicker", axrt::Rect::make(0, 0, 300, 200));
    for (int i = 0; i < 3; ++i) {
        Value wheel =
            builder_->view(parts[i][0], "KLVScrollWheel", axrt::Rect::make(i * 100, 40, 100, 160), "picker");
        Value text = builder_->label(parts[i][1], texts[i], axrt::Rect::make(i * 100, 0, 100, 40), "picker");
        picker.objectPointer()->setIvar(parts[i][0], wheel);
        picker.objectPointer()->setIvar(parts[i][1], text);
    }
    // The variables were filled after the picker was made, so the labelling has to be asked for
    // again.
    axrt::send(picker, "_accessibilityLoadAccessibilityInformation");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(label(builder_->object(parts[i][0])), texts[i]);
        // The text is now spoken by its wheel, so the label stops being an element of its own and
        // is not read twice.
        EXPECT_FALSE(axrt::send(builder_->object(parts[i][1]), "isAccessibilityElement").boolValue());
    }
    // initWithFrame: reloads too (nothing to label yet, and nothing breaks).
    Value fresh = axrt::send(axrt::send(Value(axrt::AXSafeClassFromString("KLVDatePicker")), "alloc"),
                             "initWithFrame:", axrt::Rect::make(0, 0, 10, 10));
    EXPECT_FALSE(fresh.isNil());
}

TEST_F(KelvoraTest, AWheelIsAnAdjustablePickerThatStaysWithinItsRows) {
    // Rows count from zero, so index 4 of 5 is the last one.
    Value wheel = fixture_->wheel("wheel", 5, 4);
    uint64_t traits = axrt::send(wheel, "accessibilityTraits").unsignedValue();
    // The mask ignores further traits, which the wheel may have from the host.
    EXPECT_EQ(traits & (Panelry::kTraitAdjustable | Panelry::kTraitPicker),
              Panelry::kTraitAdjustable | Panelry::kTraitPicker);
    EXPECT_TRUE(axrt::send(wheel, "isAccessibilityElement").boolValue());
    EXPECT_EQ(axrt::send(wheel, "accessibilityValue").stringOr(), "row 4");
    axrt::send(wheel, "accessibilityIncrement");
    // There is no row 5, so the increment leaves the index at 4 and does not wrap to 0.
    EXPECT_EQ(axrt::send(wheel, "currentIndex").intValue(), 4);
    axrt::send(wheel, "accessibilityDecrement");
    EXPECT_EQ(axrt::send(wheel, "currentIndex").intValue(), 3);
    EXPECT_EQ(wheel.objectPointer()->ivar("_hostAlertedIndex").intValue(), 3); // the host was told
    // Going from 3 back to 4 shows that the limit stops only steps past the end.
    axrt::send(wheel, "accessibilityIncrement");
    EXPECT_EQ(axrt::send(wheel, "accessibilityValue").stringOr(), "row 4");

    Value bottom = fixture_->wheel("bottom", 5, 0);
    axrt::send(bottom, "accessibilityDecrement");
    EXPECT_EQ(axrt::send(bottom, "currentIndex").intValue(), 0);
    // Nothing moved, so the host must not hear of a change; the variable was never written.
    EXPECT_TRUE(bottom.objectPointer()->ivar("_hostAlertedIndex").isNil());
    // Focus alone activates the wheel, once.
    axrt::send(bottom, "accessibilityElementDidBecomeFocused");
    EXPECT_EQ(bottom.objectPointer()->ivar("_hostActivations").intValue(), 1);
}

TEST_F(KelvoraTest, ADelegateThatLacksOrRaisesLeavesTheDefaults) {
    // One delegate lacks the methods and the other raises from them, and the outcome must be the
    // same.
    for (const char *delegate : {"plain", "raising"}) {
        SCOPED_TRACE(delegate);
        Value wheel = fixture_->wheel(std::string("wheel-") + delegate, 5, 2, delegate);
        EXPECT_TRUE(axrt::send(wheel, "accessibilityValue").isNil());
        // Without a usable answer from the delegate the wheel cannot tell that a next row exists,
        // so it stays at 2 even though the host has 5.
        axrt::send(wheel, "accessibilityIncrement");
        EXPECT_EQ(axrt::send(wheel, "currentIndex").intValue(), 2);
        axrt::send(wheel, "accessibilityDecrement"); // needs no delegate
        EXPECT_EQ(axrt::send(wheel, "currentIndex").intValue(), 1);
    }
}

} // namespace
} // namespace kelvora_tests
