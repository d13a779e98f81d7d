// Registers in the main storyboard the scenes of the root split view, the notices, the login flow, the legal screens and settings, with their segues and cells.
#pragma once

#include <Panelry/view_controller.h>

void PLRRegisterShellScenes(Panelry::Storyboard &storyboard);
