// Registers in the main storyboard the scenes of the bug-form editor stack and its child screens, with their
// segues and cells.
#pragma once

#include <Panelry/view_controller.h>

void PLRRegisterEditorScenes(Panelry::Storyboard &storyboard);
