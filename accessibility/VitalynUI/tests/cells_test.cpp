// VitalynUI on the medical ID cells built from its own declarations: whole and broken.
#include <AXHosts/bundle_test.h>
#include <AXHosts/health_host.h>
#include <AXHosts/inspector.h>

#include <axrt/bundle_loader.h>
#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/message.h>
#include <axrt/testing.h>
#include <axrt/validation.h>

#include <Panelry/driver.h>
#include <Panelry/view.h>

#include <testing/device_environment.h>

#include <foundation/calendar.h>
#include <foundation/clock.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

// Exercises the medical ID cells on views built by the shared host fixture, and the blood type
// names through their exported function. Most tests make a cell, put views or values into its
// instance variables and then send the setter or the load hook that makes the bundle read them.
// That order matters for attributes stored on subviews, whereas labels computed on request can be
// read straight away. The last two tests run the pass a second time and reload the bundle with one
// host member missing at a time.
extern "C" void AXBundleLoad(axrt::Runtime &runtime);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wreturn-type-c-linkage"
extern "C" axrt::Value accessibiityStringForBloodType(unsigned long code);
#pragma GCC diagnostic pop

namespace {

using axrt::Value;

class VitalynUITest : public axhosts::BundleHostTest<axhosts::HealthCellsHost> {
protected:
    VitalynUITest() : BundleHostTest("VitalynUI", &AXBundleLoad) {}
    static std::string label(const Value &v) { return axrt::send(v, "accessibilityLabel").stringOr(); }
    // The description becomes the image's own accessibility label, the part that the photo button
    // appends to its text.
    Value image(const char *description) {
        Value i =
            axrt::send(Value(axrt::AXSafeClassFromString("PNLImage")), "imageWithSize:", axrt::Size{60, 60});
        axrt::send(i, "setAccessibilityLabel:", description);
        return i;
    }
};

TEST_F(VitalynUITest, BloodTypesOneToEightHaveNamesAndOthersAreEmpty) {
    // Codes 0 and 9 lie just outside the range on either side; codes 1 to 8 are looked up at index
    // code minus one.
    const std::pair<unsigned long, const char *> cases[] = {
        {1, "A positive"},  {2, "A negative"}, {3, "B positive"}, {4, "B negative"}, {5, "AB positive"},
        {6, "AB negative"}, {7, "O positive"}, {8, "O negative"}, {0, ""},           {9, ""}};
    // The fallback "nil" keeps a nil result apart from an empty string, so codes out of range must
    // answer an actual empty string.
    for (const auto &[code, name] : cases)
        EXPECT_EQ(accessibiityStringForBloodType(code).stringOr("nil"), name) << code;
}

TEST_F(VitalynUITest, ThePersonSummarySaysTheNameTheLongBirthDateAndTheWholeYears) {
    platform::Calendar calendar({"en_US"}, platform::TimeZone::utc());
    platform::DateComponents born = calendar.components(platform::Clock::now());
    // Only the year changes; month, day and time of day stay those of the clock, which puts the
    // date right on the thirtieth birthday.
    born.year -= 30;
    platform::Date thirtyYearsAgo = calendar.dateFromComponents(born);
    Value cell = fixture_->cell("summary", "VTNMedicalIDPersonSummaryCell");
    cell.objectPointer()->setIvar(
        "_nameLabel", builder_->label("name", "Ada Brook", axrt::Rect::make(0, 0, 100, 20), "summary"));
    // The expected date is formatted with a fixed locale and zone, so the strings agree only if
    // the cell's process locale and zone are the same ones.
    auto longDate = [](platform::Date d) {
        return platform::DateFormatter::withStyles(platform::DateStyle::Long, platform::DateStyle::None,
                                                   {"en_US"}, platform::TimeZone::utc())
            .string(d);
    };
    // The offsets are days from the thirty-year mark. One day earlier means the birthday has
    // passed, giving 30; one day later means it is still to come, giving 29.
    const std::pair<int, const char *> cases[] = {{-1, "30 years old"}, {1, "29 years old"}};
    for (const auto &[days, age] : cases) {
        platform::Date birth = calendar.addingDays(thirtyYearsAgo, days);
        cell.objectPointer()->setIvar("_birthdate", Value(birth));
        EXPECT_EQ(label(cell), "Ada Brook, " + longDate(birth) + ", " + age);
    }
    // A string has no date in it, so the summary drops the date and the age and keeps the name.
    cell.objectPointer()->setIvar("_birthdate", Value("not a date"));
    EXPECT_EQ(label(cell), "Ada Brook");
}

TEST_F(VitalynUITest, AMultiLineCellSpeaksForItsTextView) {
    Value cell = fixture_->cell("notes", "_VTNMedicalIDMultilineStringCell");
    // The text view is already inside when the host adds it before the reload; add one, reload.
    Value box = builder_->view("box", axrt::kit::kView, axrt::Rect::make(0, 0, 320, 44), "notes");
    // The text view is put inside the box and not directly in the cell, so the search has to go
    // down a level to find it.
    Value text = builder_->view("text", axrt::kit::kTextView, axrt::Rect::make(0, 0, 320, 44), "box");
    axrt::send(cell, "_accessibilityLoadAccessibilityInformation");
    EXPECT_FALSE(axrt::send(text, "isAccessibilityElement").boolValue());
    // No reload follows these changes, because the cell's label is put together from them each
    // time it is asked for.
    cell.objectPointer()->setIvar("_titleLabel",
                                  builder_->label("title", "Allergies", axrt::Rect::make(0, 0, 1, 1), ""));
    cell.objectPointer()->setIvar("_stringValue", Value("Peanuts"));
    EXPECT_EQ(label(cell), "Allergies, Peanuts");
    (void)box;
}

TEST_F(VitalynUITest, ThePhotoButtonSaysThePhotoOrOffersToAddOne) {
    Value cell = fixture_->cell("photo", "VTNMedicalIDEditorNameAndPhotoCell");
    Value button = builder_->view("button", axrt::kit::kButton, axrt::Rect::make(0, 0, 60, 60), "photo");
    // The button must be in place before setPhoto: is sent, since that call is what makes the hook
    // annotate it.
    cell.objectPointer()->setIvar("_editPhotoButton", button);
    axrt::send(cell, "setPhoto:", image("a smiling person"));
    EXPECT_EQ(label(button), "Photo, a smiling person");
    EXPECT_EQ(axrt::send(button, "accessibilityHint").stringOr(), "Double tap to change the photo");
    EXPECT_EQ(axrt::send(button, "accessibilityTraits").unsignedValue(),
              Panelry::kTraitButton | Panelry::kTraitImage);
    // These turns follow one with a photo, so the first also shows that the hint and the image
    // trait are taken away again. The string in the second is not an image and counts as no photo.
    for (Value none : {Value(), Value("not an image")}) {
        axrt::send(cell, "setPhoto:", none);
        EXPECT_EQ(label(button), "Add photo");
        EXPECT_TRUE(axrt::send(button, "accessibilityHint").stringOr().empty());
        EXPECT_EQ(axrt::send(button, "accessibilityTraits").unsignedValue(), Panelry::kTraitButton);
    }
}

TEST_F(VitalynUITest, TheEditedFieldReadsThePlaceholderOnlyWhileItIsShown) {
    Value cell = fixture_->cell("editor", "VTNMedicalIDEditorMultilineStringCell");
    Value labelLabel = builder_->label("labelLabel", "", axrt::Rect::make(0, 0, 100, 20), "editor");
    Value placeholder = builder_->label("placeholder", "", axrt::Rect::make(0, 20, 100, 20), "editor");
    Value textView =
        builder_->view("textView", axrt::kit::kTextView, axrt::Rect::make(0, 20, 320, 40), "editor");
    for (auto [ivar, v] :
         {std::pair{"_labelLabel", labelLabel}, {"_placeholderLabel", placeholder}, {"_textView", textView}})
        cell.objectPointer()->setIvar(ivar, v);
    // The initializer already ran the hook, but the cell had none of these labels then, so it is
    // sent again.
    axrt::send(cell, "_accessibilityLoadAccessibilityInformation");
    EXPECT_FALSE(axrt::send(labelLabel, "isAccessibilityElement").boolValue());
    EXPECT_FALSE(axrt::send(placeholder, "isAccessibilityElement").boolValue());
    axrt::send(cell, "setLabel:", "Medications");
    axrt::send(cell, "setPlaceholder:", "None");
    // Nothing has been entered yet, so the placeholder is visible and is read after the field's
    // name.
    EXPECT_EQ(label(textView), "Medications, None");
    axrt::send(cell, "setStringValue:", "Aspirin");
    // With a value entered the host hides the placeholder, and the label shrinks to the field's
    // name.
    EXPECT_EQ(label(textView), "Medications");
}

TEST_F(VitalynUITest, ASwitchCellSpeaksAsItsSwitch) {
    Value cell = fixture_->cell("switchCell", "VTNSwitchTableViewCell");
    EXPECT_TRUE(axrt::send(cell, "isAccessibilityElement").boolValue());
    EXPECT_EQ(axrt::send(cell, "accessibilityActivationPoint").point(), axrt::Point{}); // no switch
    Value toggle =
        builder_->view("toggle", axrt::kit::kSwitch, axrt::Rect::make(250, 7, 51, 31), "switchCell");
    axrt::send(toggle, "setOn:", true);
    // From here on the same queries reach the switch; the cell itself is not reloaded.
    cell.objectPointer()->setIvar("_switch", toggle);
    // The expected answers come from the switch itself and not from fixed numbers, so the test
    // holds whatever traits or position the switch reports.
    EXPECT_EQ(axrt::send(cell, "accessibilityTraits").unsignedValue(),
              axrt::send(toggle, "accessibilityTraits").unsignedValue());
    EXPECT_EQ(axrt::send(cell, "accessibilityValue").stringOr(), "1");
    EXPECT_EQ(axrt::send(cell, "accessibilityActivationPoint").point(),
              axrt::send(toggle, "accessibilityActivationPoint").point());
}

TEST_F(VitalynUITest, EveryInitialisationRunsThePassAgainAndInstallsNothingTwice) {
    EXPECT_TRUE(report().checksPassed) << report().text();
    EXPECT_EQ(report().targetName, "VitalynUI");
    EXPECT_TRUE(report().overrideProcessName.empty());
    // The flag must be present and false; an unset optional would not compare equal.
    EXPECT_EQ(report().debugBuild, std::optional<bool>(false));
    EXPECT_EQ(report().installed.size(), 5u);
    // The fixture has already run the pass once, so this is the second run on classes that carry
    // the categories.
    axrt::initializeAccessibilityBundle(bundle_);
    const auto &reports = axrt::ValidationManager::sharedInstance().reports();
    // An assertion rather than an expectation, because the lines below index the second report.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].installed.empty());
    // All five categories move from installed to skipped, which shows that the second pass ran and
    // still replaced nothing.
    ASSERT_EQ(reports[1].skipped.size(), 5u);
    EXPECT_EQ(reports[1].skipped[0].reason, "already installed");
    // The glue is registered with answersAccessibilityBundles set to false, so its class must not
    // have this method.
    EXPECT_FALSE(axrt::respondsToSelector(Value(axrt::AXSafeClassFromString("AXVitalynUIGlue")),
                                          "accessibilityBundles"));
}

TEST_F(VitalynUITest, EachDroppedMemberFailsNamingItAndTheCellsStillAnswer) {
    const std::vector<std::string> members = skeleton_->memberDeclarations();
    // Guards against a short or empty list, with which the loop below would pass while checking
    // little or nothing.
    ASSERT_GE(members.size(), 10u);
    for (const std::string &member : members) {
        SCOPED_TRACE(member);
        reloadDropping(member);
        expectFailureNaming(member);
        // Each cell is registered under its class name, which is how the switch cell is found
        // again further down. Making the cells also runs the reload hook of those that have one.
        for (const char *cls : {"VTNMedicalIDPersonSummaryCell", "_VTNMedicalIDMultilineStringCell",
                                "VTNMedicalIDEditorNameAndPhotoCell", "VTNMedicalIDEditorMultilineStringCell",
                                "VTNSwitchTableViewCell"})
            EXPECT_NO_THROW(fixture_->cell(cls, cls)) << cls;
        // Dumping from the window reads the views of all the cells just made, so a getter that
        // throws because of the dropped member shows up here.
        EXPECT_NO_THROW(axhosts::Inspector::dump(builder_->object("window")));
        // No switch was ever put into this cell, so the default point is expected in every round,
        // including the one that drops "_switch".
        EXPECT_EQ(
            axrt::send(builder_->object("VTNSwitchTableViewCell"), "accessibilityActivationPoint").point(),
            axrt::Point{});
    }
}

} // namespace
