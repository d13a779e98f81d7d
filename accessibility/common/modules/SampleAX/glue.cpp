// SampleAX: a test bundle of every variant of the glue. Its host picks the variant with the host
// function "SampleAXVariant": "once" (the default: a once-token, the override name and debug NO, no
// post handler, and a late pass when "SampleLateKit" loads), "every-call" (the pass on every call,
// no override name, debug NO, an empty post handler) or "bare" (the target name only).
#include "sample.h"

#include <AXCommon/glue.h>
#include <AXCommon/localized.h>

namespace sample_ax {

namespace {

axcommon::ValidationPass mainPass() {
    return {"AX Sample",
            {"SampleCardViewAccessibility", "SampleListControllerAccessibility",
             "SampleUIButtonAccessibility", "SampleQOBStringAccessibility"}};
}

axcommon::ValidationPass latePass() {
    axcommon::ValidationPass pass{"AX Sample - Late", {"SampleLateViewAccessibility"}};
    pass.emptyPostValidationHandler = true;
    return pass;
}

void initialize() {
    std::string variant =
        axrt::Runtime::shared().callFunction(kVariantFunction, {}, axrt::Value("once")).stringOr();
    axcommon::ValidationPass pass = mainPass();
    if (variant == "every-call") {
        pass.setsOverrideProcessName = false;
        pass.emptyPostValidationHandler = true;
        axcommon::initializeBundle(kGlueClass, axcommon::Initialization::EveryCall, pass);
        return;
    }
    if (variant == "bare") {
        pass.setsOverrideProcessName = false;
        pass.setsDebugBuild = false;
    }
    axcommon::initializeBundle(kGlueClass, axcommon::Initialization::OncePerProcess, pass,
                               [] { axcommon::addLatePass(kLateHostBundle, latePass()); });
}

[[maybe_unused]] const bool kGlueRegistered = axcommon::registerGlueClass({kGlueClass, &initialize});

} // namespace

} // namespace sample_ax

// The bundle's strings: looked up on every call, and a second table kept in a static.
AX_DEFINE_LOCALIZED_STRING_FUNCTION(accessibilityLocalizedString, sample_ax::kGlueClass, "Accessibility",
                                    axcommon::BundleLookup::EveryCall)
AX_DEFINE_LOCALIZED_STRING_FUNCTION(SampleAXAccessibilityLocalizedString, sample_ax::kGlueClass, "SampleAX",
                                    axcommon::BundleLookup::KeptInStatic)
