/*
 * Keeps one process-wide set of sources behind a mutex. Installing replaces the whole set, and
 * readers get a copy, so a later install leaves sets already handed out unchanged.
 */
#include "VKRInterferenceSources.h"

#include <mutex>

namespace Diagnostics {
namespace {

struct Installed {
    std::mutex mutex;
    VKRInterferenceSources sources;
};

Installed &installed() {
    static auto *shared = new Installed();
    return *shared;
}

} // namespace

VKRInterferenceSources VKRInstalledInterferenceSources() {
    std::lock_guard lock(installed().mutex);
    return installed().sources;
}

void VKRInstallInterferenceSources(VKRInterferenceSources sources) {
    std::lock_guard lock(installed().mutex);
    installed().sources = std::move(sources);
}

} // namespace Diagnostics
