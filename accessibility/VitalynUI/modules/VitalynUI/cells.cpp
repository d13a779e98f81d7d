// The medical ID cells: the person summary with the birth date and age, multi-line fields whose text
// view is spoken by the cell or labelled by the field, the photo button, and switch cells that speak
// as their switch.
#include "vitalyn.h"

#include <axrt/formatting.h>
#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/services.h>

#include <foundation/calendar.h>
#include <foundation/clock.h>
#include <foundation/date_format.h>
#include <foundation/format.h>
#include <foundation/process.h>

#include <Panelry/view.h>

using axrt::Call;
using axrt::Value;

namespace {

// Gives the medical ID cells their spoken text in two ways. The person summary, the multi-line
// cell's label and the switch cell compute their answers when asked, so they need no refreshing.
// The photo button and the text views hold stored attributes instead, which are written after the
// host's initializer or setters have run. Each wrapper therefore calls the host first and only
// then reads the cell's members.
platform::Locale locale() { return platform::Locale{platform::process::locale()}; }
// A time zone name that the platform does not know falls back to UTC, so callers get a usable zone
// in either case.
platform::TimeZone zone() {
    return platform::TimeZone::named(platform::process::timeZoneName()).value_or(platform::TimeZone::utc());
}

// Joins the name, the long birth date and the age, as in "Ada Brook", the date and "30 years old".
// The date and the age are set together or not at all.
Value personSummary(const Value &cell) {
    Value birth = axrt::safeValueForKey(cell, "_birthdate");
    Value date, age;
    // A birth date that is missing or is not a date leaves both texts nil, and the summary is then
    // the name alone.
    if (auto born = birth.date()) {
        date = Value(platform::DateFormatter::withStyles(platform::DateStyle::Long, platform::DateStyle::None,
                                                         locale(), zone())
                         .string(*born));
        // Counts completed years only: someone whose thirtieth birthday is tomorrow is still 29.
        // The calendar uses the same locale and zone as the date text, so both refer to the same
        // day.
        int years = platform::Calendar(locale(), zone()).wholeYearsBetween(*born, platform::Clock::now());
        age = Value(
            platform::format(vitalyn::localized("medicalid.age").stringOr(), axrt::AXFormatInteger(years)));
    }
    return axrt::UIAXStringForVariables({axrt::safeValueForKey(cell, "_nameLabel"), date, age});
}

// The first view under `view` (depth first) of the class.
Value firstDescendant(const Value &view, const char *className) {
    Value subviews = axrt::safeValueForKey(view, "subviews");
    for (int64_t i = 0, n = axrt::send(subviews, "count").intValue(); i < n; ++i) {
        Value sub = axrt::send(subviews, "objectAtIndex:", i);
        // The view passed in is never tested itself, only what lies below it. A match is returned
        // before its own subviews are searched, and a text view inside the first subview is found
        // before one that is itself the second subview.
        if (axrt::isKindOfClass(sub, className))
            return sub;
        if (Value found = firstDescendant(sub, className); !found.isNil())
            return found;
    }
    return Value();
}

// Both branches write traits, label and hint, so switching between a photo and none leaves nothing
// behind from the earlier state.
void annotatePhotoButton(const Value &cell) {
    Value button = axrt::safeValueForKey(cell, "_editPhotoButton");
    // Anything that is not an image becomes nil here and is treated as no photo.
    Value photo = axrt::safeCast(axrt::safeValueForKey(cell, "photo"), axrt::kit::kImage);
    if (!photo.isNil()) {
        axrt::send(button, "setAccessibilityTraits:", Panelry::kTraitButton | Panelry::kTraitImage);
        // The photo's own label follows the word for photo, giving for example "Photo, a smiling
        // person".
        axrt::send(button, "setAccessibilityLabel:",
                   axrt::UIAXStringForVariables(
                       {vitalyn::localized("medical.id.photo"), axrt::send(photo, "accessibilityLabel")}));
        axrt::send(button, "setAccessibilityHint:", vitalyn::localized("medicalid.edit.photo.hint"));
    } else {
        axrt::send(button, "setAccessibilityTraits:", Panelry::kTraitButton);
        // Clears the hint about changing the photo, which a previous photo may have left on the
        // button.
        axrt::send(button, "setAccessibilityHint:", Value());
        axrt::send(button, "setAccessibilityLabel:", vitalyn::localized("add.photo"));
    }
}

// Names the text view after its field, and adds the placeholder only while that is visible:
// "Medications, None" for an empty field, "Medications" once the placeholder is hidden.
void labelTextView(const Value &cell) {
    Value placeholder;
    if (!axrt::safeBoolForKey(axrt::safeValueForKey(cell, "_placeholderLabel"), "isHidden"))
        placeholder = axrt::safeValueForKeyPath(cell, "_placeholderLabel.text");
    axrt::send(
        axrt::safeValueForKey(cell, "_textView"), "setAccessibilityLabel:",
        axrt::UIAXStringForVariables({axrt::safeValueForKeyPath(cell, "_labelLabel.text"), placeholder}));
}

// reload: the host's initializer, then the reload hook of the cell it made.
Value initThenReload(const Call &c) {
    // An initializer may return another object than the one it was called on, so the hook is sent
    // to the returned cell and not to c.self.
    Value cell = c.callSuper();
    axrt::send(cell, "_accessibilityLoadAccessibilityInformation");
    return cell;
}

// Sends the hook as a message, so this one function serves any category that defines its own
// version of it.
Value priorThenReload(const Call &c) {
    c.callSuper();
    axrt::send(c.self, "_accessibilityLoadAccessibilityInformation");
    return Value();
}

// The label is built after the host's setter, because the setter may change the very text or
// visibility that labelTextView reads.
Value priorThenLabelTextView(const Call &c) {
    c.callSuper();
    labelTextView(c.self);
    return Value();
}

constexpr const char *kInit = "initWithStyle:reuseIdentifier:";
// An object result, then a 64-bit integer for the style and an object for the reuse identifier.
constexpr const char *kInitTypes = "@q@";

} // namespace

AX_SAFE_CATEGORY(VTNMedicalIDPersonSummaryCellAccessibility, "VTNMedicalIDPersonSummaryCell") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceVariableWithType("VTNMedicalIDPersonSummaryCell", "_nameLabel",
                                                   axrt::kit::kLabel);
        m.validateClassHasInstanceVariableWithType("VTNMedicalIDPersonSummaryCell", "_birthdate",
                                                   axrt::kit::kDate);
    });
    category.method("accessibilityLabel", "@", [](const Call &c) { return personSummary(c.self); });
}

AX_SAFE_CATEGORY(_VTNMedicalIDMultilineStringCellAccessibility, "_VTNMedicalIDMultilineStringCell") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceVariableWithType("_VTNMedicalIDMultilineStringCell", "_titleLabel",
                                                   axrt::kit::kLabel);
        m.validateClassHasInstanceMethodWithFullSignature("_VTNMedicalIDMultilineStringCell", "stringValue",
                                                          {"@"});
    });
    category.method(kInit, kInitTypes, &initThenReload);
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        // The cell's label already contains the text, so the text view stops being an element of
        // its own and the text is not offered twice. The search is needed because the text view
        // may sit at any depth.
        axrt::send(firstDescendant(c.self, axrt::kit::kTextView), "setIsAccessibilityElement:", false);
        return Value();
    });
    category.method("accessibilityLabel", "@", [](const Call &c) {
        return axrt::UIAXStringForVariables(
            {axrt::safeValueForKey(c.self, "_titleLabel"), axrt::safeValueForKey(c.self, "stringValue")});
    });
}

AX_SAFE_CATEGORY(VTNMedicalIDEditorNameAndPhotoCellAccessibility, "VTNMedicalIDEditorNameAndPhotoCell") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceVariableWithType("VTNMedicalIDEditorNameAndPhotoCell", "_editPhotoButton",
                                                   axrt::kit::kButton);
        m.validateClassHasInstanceMethodWithFullSignature("VTNMedicalIDEditorNameAndPhotoCell", "photo",
                                                          {"@"});
        m.validateClassHasInstanceMethodWithFullSignature("VTNMedicalIDEditorNameAndPhotoCell",
                                                          "setPhoto:", {"v", "@"});
    });
    category.method(kInit, kInitTypes, &initThenReload);
    // A new photo, or its removal, goes through the same hook as the initializer, so the button
    // always follows the cell's current photo.
    category.method("setPhoto:", "v@", &priorThenReload);
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        annotatePhotoButton(c.self);
        return Value();
    });
}

AX_SAFE_CATEGORY(VTNMedicalIDEditorMultilineStringCellAccessibility,
                 "VTNMedicalIDEditorMultilineStringCell") {
    category.validations([](axrt::ValidationManager &m) {
        const char *cls = "VTNMedicalIDEditorMultilineStringCell";
        m.validateClassHasInstanceVariableWithType(cls, "_labelLabel", axrt::kit::kLabel);
        m.validateClassHasInstanceVariableWithType(cls, "_placeholderLabel", axrt::kit::kLabel);
        m.validateClassHasInstanceVariableWithType(cls, "_textView", axrt::kit::kTextView);
        for (const char *setter : {"setLabel:", "setPlaceholder:", "setStringValue:"})
            m.validateClassHasInstanceMethodWithFullSignature(cls, setter, {"v", "@"});
    });
    category.method(kInit, kInitTypes, &initThenReload);
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        // The text of both labels is spoken as part of the text view's label, so neither remains a
        // separate element.
        axrt::send(axrt::safeValueForKey(c.self, "_labelLabel"), "setIsAccessibilityElement:", false);
        axrt::send(axrt::safeValueForKey(c.self, "_placeholderLabel"), "setIsAccessibilityElement:", false);
        return Value();
    });
    // Setting the string value belongs here too: filling the field can hide the placeholder, which
    // must then drop out of the label.
    for (const char *setter : {"setLabel:", "setPlaceholder:", "setStringValue:"})
        category.method(setter, "v@", &priorThenLabelTextView);
}

AX_SAFE_CATEGORY(VTNSwitchTableViewCellAccessibility, "VTNSwitchTableViewCell") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceVariableWithType("VTNSwitchTableViewCell", "_switch", axrt::kit::kSwitch);
    });
    category.method("isAccessibilityElement", "c", [](const Call &) { return Value(true); });
    // The traits, the value and the activation point are asked of the switch at each query, so the
    // cell follows the switch without being told of changes.
    category.method("accessibilityTraits", "Q", [](const Call &c) {
        return Value(
            axrt::send(axrt::safeValueForKey(c.self, "_switch"), "accessibilityTraits").unsignedValue());
    });
    category.method("accessibilityValue", "@", [](const Call &c) {
        return axrt::send(axrt::safeValueForKey(c.self, "_switch"), "accessibilityValue");
    });
    category.method("accessibilityActivationPoint", "{Point}", [](const Call &c) {
        Value point = axrt::send(axrt::safeValueForKey(c.self, "_switch"), "accessibilityActivationPoint");
        // The method returns a plain point and cannot answer nil, so a cell without a switch gives
        // the default point.
        return Value(point.point().value_or(axrt::Point{}));
    });
}
