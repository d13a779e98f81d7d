// Registers in the main storyboard the shell's scenes: the root split view with its segues and
// unwinds, the notices it presents and the empty detail stack "PLREmptyStack".
#pragma once

#include <Panelry/view_controller.h>

void PLRRegisterShellScenes(Panelry::Storyboard &storyboard);
