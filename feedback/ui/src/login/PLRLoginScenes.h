// Registers in the main storyboard the scenes of the login flow, the sign-in screen and the legal-agreement
// and privacy-notice screens, with their segues and cells.
#pragma once

#include "common/PLRPrivacyNoticeSegue.h"

#include <Panelry/view_controller.h>

// Scene identifiers. The root presents "PLRLoginFlow" through its "PLRLoginFlowModalPresentation";
// the privacy notice's scene and segue are in common/PLRPrivacyNoticeSegue.h.
inline constexpr const char *PLRLoginFlowSceneIdentifier = "PLRLoginFlow";
inline constexpr const char *PLRSignInSceneIdentifier = "PLRSignIn";
inline constexpr const char *PLRLegalAgreementSceneIdentifier = "PLRLegalAgreement";

void PLRRegisterLoginScenes(Panelry::Storyboard &storyboard);
