/*
 * Resolves image names against the application's bundle, held locally during the lookup.
 */
#include "common/PLRImages.h"

#include <PlumoraData/app_bundle.h>

Panelry::ImageRef PLRImageNamed(const std::string &name) {
    auto bundle = PLRApplicationBundle();
    return Panelry::Image::named(name, bundle.get());
}
