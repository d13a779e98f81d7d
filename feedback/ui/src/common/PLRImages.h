// The application's images by name. They ship in the application's bundle, which is not the
// platform's main bundle of the running program, so every lookup names it.
#pragma once

#include <Panelry/graphics.h>

#include <string>

// The image "<name>" of the application's bundle, or nullptr when the bundle has none.
Panelry::ImageRef PLRImageNamed(const std::string &name);
