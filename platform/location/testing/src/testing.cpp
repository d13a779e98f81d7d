/*
 * Clears the manager and prediction controls together, and registers that reset as "location"
 * during static initialization.
 */
#include <location/testing.h>

#include <location/predicted_destinations.h>

#include <testing/seams.h>

namespace location::testing {

void reset() {
    location_controls::reset();
    location_controls::resetPredictions();
}

namespace {
const bool kRegistered = testing_support::seams::registerReset("location", &reset);
} // namespace

} // namespace location::testing
