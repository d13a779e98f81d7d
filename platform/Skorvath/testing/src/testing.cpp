#include <Skorvath/testing.h>

#include <testing/seams.h>

namespace skorvath::testing {

void reset() { skorvath_controls::reset(); }

namespace {
const bool kRegistered = testing_support::seams::registerReset("Skorvath", &reset);
} // namespace

} // namespace skorvath::testing
