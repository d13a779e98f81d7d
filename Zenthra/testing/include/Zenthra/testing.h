// Test support of the sign-on library (library Zenthra_testing; programs never link it), for its
// own tests and a host's: the library's process-wide caches reset, the messages of its log entries,
// its own sign-in dialogs put in place, and what the shown dialog serves.
//
// Invariants: reset() forgets the logging settings and the system version the library read and
// gives it the home folder back; including this header registers it once with the test environment
// (testing/seams.h), so every DeviceEnvironment ends with it and no fixture lists it.
#pragma once

#include <testing/log_capture.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zenthra::testkit {

void reset();

// The messages of the captured log entries of the library, in order (the part between the
// entry's "<level>: " and its " <sender:...>").
std::vector<std::string> logMessages(const testing_support::LogCapture &log);

// The library's own three sign-in dialogs in the flow's makers (scripted makers a test put there
// removed) and its locale tables and images registered, as a host's first sign-in has them.
void useLibraryDialogs();
// Empties the flow's makers, so no dialog of an earlier test is made again.
void clearDialogMakers();

// The sign-in dialog the flow shows now, as an identity to compare (held, so that a later dialog
// cannot take its address); null when none is shown.
std::shared_ptr<const void> shownSignInDialog();
// The user name of the request the shown dialog serves (none: no dialog, or a request without one).
std::optional<std::string> shownDialogUserName();

// Registers reset(); answers true. Called from every file that includes this header.
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace Zenthra::testkit
