// Launching applications by identifier, in the background (suspended) or to the foreground,
// through gantreyd's launcher.
#pragma once

#include <string>

namespace Gantrey {

// 0, or an error number: ENOENT (2) for an identifier with no installed application, EPERM when
// launches of it are denied, ESRCH when its launch service cannot be reached or gantreyd cannot be.
int GNTLaunchApplicationWithIdentifier(const std::string &identifier, bool suspended);
// The text for a launch's error number ("No such file or directory" for 2).
std::string GNTApplicationLaunchErrorString(int error);

} // namespace Gantrey
