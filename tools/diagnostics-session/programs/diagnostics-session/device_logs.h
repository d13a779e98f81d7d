// A host folder of device logs put where the log tests read them in the phone's root. The folder
// holds any of:
//   general.log         the system's general log
//   mobile-general.log  the mobile user's general log
//   QuorvelEvents       the events log gathered beside the general logs
//   powerlogs/          archived power logs (the tree as it is, into the power-log archives folder)
//   powerlog.db         the current power log (the power-log store)
// Anything else is refused, so a misnamed file is not silently left out.
#pragma once

#include <string>

namespace diagnostics_session {

// False with the reason when the folder holds something of no known kind.
bool checkDeviceLogs(const std::string &hostFolder, std::string *why);
// Copies the folder's logs into the current DEVICE_ROOT; false with the reason.
bool installDeviceLogs(const std::string &hostFolder, std::string *why);

} // namespace diagnostics_session
