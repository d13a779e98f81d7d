// Test seams of the cloud-documents framework (library Driftvault_testing; programs never link it):
// the account scenario written into the test's device root, and the record cleared.
//
// Invariants: reset() clears the record and its observer, and releases held completions; including this
// header registers it once with the test environment.
#pragma once

#include <foundation/value.h>

#include <string>

namespace Driftvault::testkit {

void reset();
// Writes "/var/db/driftvault/account.plist" of the current device root.
void writeAccountScenario(const platform::Value &scenario);
platform::Value readAccountScenario();
// Writes the entry of one document (device path) into "/var/db/driftvault/shares.plist".
void setShareScenario(const std::string &documentPath, const platform::Value &entry);
platform::Value readShareScenario(const std::string &documentPath);
// Share operations' completions wait while held (released by releaseCompletions or reset).
void holdCompletions();
void releaseCompletions();
int completionsWaiting();

bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace Driftvault::testkit
