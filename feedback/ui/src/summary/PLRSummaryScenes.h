// Registers in the main storyboard the scenes of the summary pane, with their segues and cells.
//
// "PLRSummary": the summary pane (PLRVSummaryViewController) with its scroll view and its loading
// view; the mailbox lists show it in the detail pane and set its detailItem.
#pragma once

#include <Panelry/view_controller.h>

inline constexpr const char *PLRSummarySceneIdentifier = "PLRSummary";

void PLRRegisterSummaryScenes(Panelry::Storyboard &storyboard);
