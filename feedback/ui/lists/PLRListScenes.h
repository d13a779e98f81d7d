// Registers in the main storyboard the scenes of the project list and the mailbox lists, with their segues and cells.
#pragma once

#include <Panelry/view_controller.h>

void PLRRegisterListScenes(Panelry::Storyboard &storyboard);
