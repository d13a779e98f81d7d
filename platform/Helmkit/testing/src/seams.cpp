// Helmkit's test seams, set on its hooks (see Helmkit/testing.h).
#include <Helmkit/testing.h>

#include "gzip_hooks.h"

#include <testing/seams.h>

namespace Helmkit::testkit {

void reset() { failGzipAtByte(0, 0); }

bool registerSeams() { return testing_support::seams::registerReset("Helmkit", &reset); }

void failGzipAtByte(int error, size_t byte) { detail::armGzipFailure({error, byte}); }

} // namespace Helmkit::testkit
