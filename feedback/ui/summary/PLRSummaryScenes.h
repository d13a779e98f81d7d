// Registers in the main storyboard the scenes of the summary pane, with their segues and cells.
#pragma once

#include <Panelry/view_controller.h>

void PLRRegisterSummaryScenes(Panelry::Storyboard &storyboard);
