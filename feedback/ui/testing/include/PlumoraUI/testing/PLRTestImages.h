// The application's own images for screen tests: a bundle that holds only the images of the
// application's resources (copied into the build tree), so that screens find their icons where
// the running program finds them while every text stays its key.
#pragma once

#include <PlumoraData/app_bundle.h>

#include <foundation/bundle.h>

namespace plr_ui_test {

inline void useApplicationImages() {
    PLRSetApplicationBundle(platform::Bundle::atPath(PLUMORA_TEST_IMAGES_DIR));
}

} // namespace plr_ui_test
