// The data volume's seams.
#include <datavolume/statistics.h>
#include <datavolume/testing.h>

#include "held_requests.h"

#include <foundation/file_protection.h>
#include <foundation/files.h>
#include <foundation/path.h>
#include <foundation/plist.h>

#include <testing/seams.h>

namespace datavolume::testkit {

namespace {

// Puts chosen figures and a chosen lock state in front of the code under test. The figures go to a
// file that other processes can read, while the lock state is a provider held in this process. So
// reset() undoes only the gate and the provider, and leaves the figures file to removeFigures().
const bool kRegistered = testing_support::seams::registerReset("datavolume", &reset);

} // namespace

void reset() {
    platform::files::setProtectionGate(nullptr);
    setLockStateProvider(nullptr);
}

platform::Status writeFigures(const platform::Value &figures) {
    (void)kRegistered;
    PLATFORM_TRY_ASSIGN(platform::Data bytes, platform::plist::write(figures, platform::plist::Format::XML));
    PLATFORM_TRY(platform::files::createFolder(platform::deletingLastPathComponent(kFiguresPath)));
    // The atomic write keeps a concurrent reader from seeing half a file.
    return platform::files::writeAtomically(kFiguresPath, bytes);
}

platform::Status removeFigures() { return platform::files::removeItem(kFiguresPath); }

void setLockState(int lockState, bool unlockedSinceBoot) {
    // Captured by value, since the provider outlives this call.
    setLockStateProvider([lockState, unlockedSinceBoot] {
        return DeviceLockState{lockState, unlockedSinceBoot};
    });
}

int heldRequests() { return detail::heldRequests(); }

bool waitForHeldRequests(int n, platform::Duration timeout) {
    return detail::waitForHeldRequests(n, timeout);
}

} // namespace datavolume::testkit
