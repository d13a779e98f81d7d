// What the framework was asked to do, in order, for the process: logins and logouts, migration
// statuses, notifications, crash reports, daemon requests, share operations. Hosts print it, tests
// read it; an observer sees each entry on the recording thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Driftvault {

void DVTRecord(std::string entry);
std::vector<std::string> DVTRecordedEntries();
void DVTSetRecordObserver(std::function<void(const std::string &)> observer);

} // namespace Driftvault
