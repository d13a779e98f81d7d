// SampleAXPeer: a second bundle with a table of its own and no categories, so that two bundles'
// lookups can be told apart in one process.
#include <AXCommon/glue.h>
#include <AXCommon/localized.h>

namespace {

void initialize() {
    axcommon::initializeBundle("AXSamplePeerGlue", axcommon::Initialization::OncePerProcess,
                               {"AX Sample Peer", {}});
}

[[maybe_unused]] const bool kGlueRegistered = axcommon::registerGlueClass({"AXSamplePeerGlue", &initialize});

} // namespace

AX_DEFINE_LOCALIZED_STRING_FUNCTION(accessibilityLocalizedString, "AXSamplePeerGlue", "Accessibility",
                                    axcommon::BundleLookup::EveryCall)
