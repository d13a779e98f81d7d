// VitalynUI's glue: its pass runs on every call (installing again changes nothing), names only the
// target, sets debug build NO and passes an empty post-validation handler. Also the blood types.
#include "vitalyn.h"

#include <AXCommon/glue.h>
#include <AXCommon/localized.h>

namespace vitalyn {

namespace {

void initialize() {
    axcommon::ValidationPass pass{
        "VitalynUI",
        {"VTNMedicalIDPersonSummaryCellAccessibility", "_VTNMedicalIDMultilineStringCellAccessibility",
         "VTNMedicalIDEditorNameAndPhotoCellAccessibility",
         "VTNMedicalIDEditorMultilineStringCellAccessibility", "VTNSwitchTableViewCellAccessibility"}};
    pass.setsOverrideProcessName = false;
    pass.emptyPostValidationHandler = true;
    axcommon::initializeBundle(kGlueClass, axcommon::Initialization::EveryCall, pass);
}

axcommon::GlueClass glue() {
    axcommon::GlueClass g{kGlueClass, &initialize};
    g.answersAccessibilityBundles = false;
    return g;
}

[[maybe_unused]] const bool kGlueRegistered = axcommon::registerGlueClass(glue());

} // namespace

} // namespace vitalyn

AX_DEFINE_LOCALIZED_STRING_FUNCTION(accessibilityLocalizedString, vitalyn::kGlueClass, "Accessibility",
                                    axcommon::BundleLookup::KeptInStatic)

extern "C" AX_EXPORT axrt::Value accessibiityStringForBloodType(unsigned long code) {
    static constexpr const char *kKeys[] = {
        "blood.type.a.positive",  "blood.type.a.negative",  "blood.type.b.positive", "blood.type.b.negative",
        "blood.type.ab.positive", "blood.type.ab.negative", "blood.type.o.positive", "blood.type.o.negative"};
    if (code < 1 || code > 8)
        return axrt::Value("");
    return vitalyn::localized(kKeys[code - 1]);
}
