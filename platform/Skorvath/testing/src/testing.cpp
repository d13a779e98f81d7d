/*
 * Joins the framework's four reset functions into one and registers it with the test seams.
 */
#include <Skorvath/testing.h>

#include <Skorvath/directions.h>
#include <Skorvath/lookups.h>
#include <Skorvath/manifest.h>

#include <testing/seams.h>

namespace skorvath::testing {

void reset() {
    skorvath_controls::reset();
    skorvath_controls::resetManifest();
    skorvath_controls::resetLookups();
    skorvath_controls::resetDirections();
}

namespace {
// The constant exists for its initialiser, which registers reset during static initialisation.
const bool kRegistered = testing_support::seams::registerReset("Skorvath", &reset);
} // namespace

} // namespace skorvath::testing
