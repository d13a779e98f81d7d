// The seams, set on the library's overrides.
#include <Sondex/testing.h>

#include "file_facts.h"

#include <testing/seams.h>

namespace Sondex::testkit {

// Forwards each test setting to the library's overrides in detail, and clears them together
// through one registered reset.
void reset() { detail::clearOverrides(); }

namespace {
// Registration is this constant's initializer; the setters' void casts count as its use.
const bool kRegistered = testing_support::seams::registerReset("Sondex", &reset);
} // namespace

void setCreationDate(const std::string &devicePath, std::optional<platform::Date> date) {
    (void)kRegistered;
    detail::setCreationDateOverride(devicePath, date);
}

void setHostName(std::optional<std::string> name) {
    (void)kRegistered;
    detail::setHostNameOverride(std::move(name));
}

} // namespace Sondex::testkit
