#include <Skorvath/testing.h>

#include <Skorvath/lookups.h>
#include <Skorvath/manifest.h>

#include <testing/seams.h>

namespace skorvath::testing {

void reset() {
    skorvath_controls::reset();
    skorvath_controls::resetManifest();
    skorvath_controls::resetLookups();
}

namespace {
const bool kRegistered = testing_support::seams::registerReset("Skorvath", &reset);
} // namespace

} // namespace skorvath::testing
