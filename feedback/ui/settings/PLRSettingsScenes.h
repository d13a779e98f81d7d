// Registers in the main storyboard the scenes of the settings sheet, with their segues and cells.
#pragma once

#include <Panelry/view_controller.h>

void PLRRegisterSettingsScenes(Panelry::Storyboard &storyboard);
