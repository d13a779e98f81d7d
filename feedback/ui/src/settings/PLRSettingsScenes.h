// Registers in the main storyboard the scenes of the settings sheet, with their segues and cells.
#pragma once

#include <Panelry/view_controller.h>

// The settings sheet in its navigation stack.
inline constexpr const char *PLRSettingsSceneIdentifier = "PLRSettings";

void PLRRegisterSettingsScenes(Panelry::Storyboard &storyboard);
