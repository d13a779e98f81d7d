// The copier's test seams, set on its hooks (see Pakrel/testing.h).
#include <Pakrel/testing.h>

#include <Pakrel/copier.h>

#include "hooks.h"

#include <testing/seams.h>

#include <mutex>

namespace Pakrel::testkit {

// Turns each seam off through its own setter, which stores the value in the process-wide hooks
// under their mutex or, for creation, in an atomic.
void reset() {
    failWith(0, 0);
    failCreation(false);
    failAtByte(0, 0);
}

bool registerSeams() { return testing_support::seams::registerReset("Pakrel", &reset); }

void failWith(int error, size_t atFile) {
    detail::Hooks &h = detail::hooks();
    std::lock_guard lock(h.mutex);
    h.error = error;
    // Stored as an absolute count: with 7 files copied so far, 2 becomes 9.
    h.atFile = atFile == 0 ? 0 : Copier::filesCopied() + atFile;
}

void failCreation(bool fail) { detail::hooks().failCreation = fail; }

void failAtByte(int error, size_t byte) {
    detail::Hooks &h = detail::hooks();
    std::lock_guard lock(h.mutex);
    h.byteError = error;
    h.atByte = byte;
}

} // namespace Pakrel::testkit
