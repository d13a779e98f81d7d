// The application's storyboard "Main": every scene, segue, unwind and prototype cell, registered in
// code by the areas that own them.
#pragma once

#include <Panelry/view_controller.h>

#include <memory>

std::shared_ptr<Panelry::Storyboard> PLRMakeMainStoryboard();
