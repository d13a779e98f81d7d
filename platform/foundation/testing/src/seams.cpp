// The reset of the seams of the foundation's runtime (see foundation/testing.h).
#include <foundation/testing.h>

#include <foundation/file_coordinator.h>
#include <foundation/volumes.h>

#include <testing/seams.h>

namespace platform::testkit {

void reset() {
    volumes::clearTestVolumes();
    files::FileCoordinator::clearPromises();
    files::testkit::clearFaults();
    log::store::testkit::holdQueries(nullptr);
    log::store::testkit::setStoreMode(log::store::StoreMode::Files);
    device::testkit::refuseOpenat2(false);
}

bool registerSeams() { return testing_support::seams::registerReset("foundation", &reset); }

} // namespace platform::testkit
