// The Bridge bundle's glue: the main pass once per process, and inside the same once the two
// bundle-load handlers, so that a second initialisation adds no handler and each load report of
// either bundle makes exactly one late pass.
#include "bridge_ax.h"

namespace bridge_ax {

namespace {

// Builds the passes that wait for another bundle, so that both carry the same post-validation
// setting. The main pass is written out in initialize() and does not come through here.
axcommon::ValidationPass latePass(const char *name, std::vector<std::string> categories) {
    axcommon::ValidationPass pass{name, std::move(categories)};
    pass.emptyPostValidationHandler = true;
    return pass;
}

// Holds no once of its own: initialize() reaches it inside the bundle's once, and the glue's class
// method calls it directly. The categories named here are those of the layout editor, whose
// classes come with the named bundle, so they stay out of the main pass.
void handleTrunselLayoutSettings() {
    axcommon::addLatePass(
        "TrunselLayoutSettings",
        latePass("AX Bridge - Layout Settings",
                 {"TRNUILayoutIconViewAccessibility", "TRNUIFarloResourceGrabberIconViewAccessibility",
                  "TRNUILayoutClockViewAccessibility", "TRNUIFieldOfIconsViewAccessibility",
                  "TRNUILayoutCalendarViewAccessibility"}));
}

void handleFarloVXRSettings() {
    axcommon::addLatePass("VXRSettings", latePass("AX Bridge - VXRPeople", {"VXRFriendCellAccessibility"}));
}

// The main pass names the categories that can be installed at once; the closing block adds the
// handlers for the two bundles that load later.
void initialize() {
    axcommon::initializeBundle(
        kGlueClass, axcommon::Initialization::OncePerProcess,
        {"AX Bridge",
         {"DLVSetupPageViewControllerAccessibility", "DLVPellitCaptureViewControllerAccessibility",
          "DLVSecurePairingHeaderAccessibility", "BridgeUIButtonAccessibility",
          "BridgeQOBStringAccessibility", "DLVSetupFinishedViewControllerAccessibility",
          "DLVOptinViewControllerAccessibility", "DLVPellitWristSelectionViewAccessibility",
          "DLVManualFlowViewAccessibility", "DLVScannerActivityViewAccessibility",
          "DLVGetStartedViewAccessibility", "DLVSetupDeviceSyncViewAccessibility"}},
        [] {
            handleTrunselLayoutSettings();
            handleFarloVXRSettings();
        });
}

// The glue is built in a lambda because its class methods must be filled in before it is moved
// into the registration. They make both handlers reachable by selector; declared "v", they answer
// an empty Value.
[[maybe_unused]] const bool kGlueRegistered = [] {
    axcommon::GlueClass glue(kGlueClass, &initialize);
    glue.classMethods = {{axrt::Side::Class, "_handleTrunselLayoutSettings", "v",
                          [](const axrt::Call &) {
                              handleTrunselLayoutSettings();
                              return axrt::Value();
                          }},
                         {axrt::Side::Class, "_handleFarloVXRSettings", "v", [](const axrt::Call &) {
                              handleFarloVXRSettings();
                              return axrt::Value();
                          }}};
    return axcommon::registerGlueClass(std::move(glue));
}();

} // namespace

} // namespace bridge_ax

AX_DEFINE_LOCALIZED_STRING_FUNCTION(accessibilityLocalizedString, bridge_ax::kGlueClass, "Accessibility",
                                    axcommon::BundleLookup::EveryCall)
