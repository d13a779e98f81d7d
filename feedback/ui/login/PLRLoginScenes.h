// Registers in the main storyboard the scenes of the login flow, the sign-in screen and the legal-agreement and privacy-notice screens, with their segues and cells.
#pragma once

#include <Panelry/view_controller.h>

void PLRRegisterLoginScenes(Panelry::Storyboard &storyboard);
