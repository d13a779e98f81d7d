#include <location/testing.h>

#include <testing/seams.h>

namespace location::testing {

void reset() { location_controls::reset(); }

namespace {
const bool kRegistered = testing_support::seams::registerReset("location", &reset);
} // namespace

} // namespace location::testing
