// Registers in the main storyboard the scenes of the project list ("PLRProjectList") and the
// mailbox list ("PLRInboxItems"), with their segues and prototype cells.
#pragma once

#include <Panelry/view_controller.h>

void PLRRegisterListScenes(Panelry::Storyboard &storyboard);
