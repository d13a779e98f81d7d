// The root split view's scene with its segues, and the notice scenes it presents.
#pragma once

#include <Panelry/view_controller.h>

inline constexpr const char *PLRRootSplitViewScene = "PLRRootSplitView";
inline constexpr const char *PLRProjectListScene = "PLRProjectList";
inline constexpr const char *PLRLoginFlowScene = "PLRLoginFlow";
inline constexpr const char *PLRConnectivityErrorNoticeScene = "PLRConnectivityErrorNotice";
inline constexpr const char *PLRVersionOutdatedNoticeScene = "PLRVersionOutdatedNotice";
inline constexpr const char *PLRNonParticipantNoticeScene = "PLRNonParticipantNotice";

void PLRRegisterRootScenes(Panelry::Storyboard &storyboard);
