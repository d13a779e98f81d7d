// devicectl: the device tool. It sets the device's state (lock, lock screen, key bag, device
// management, battery times), edits the fact lists, and speaks to gantreyd as a control client
// (alerts, announcements, denials, counts). `devicectl help` lists the commands.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace gantreyd::devicectl {

// Runs one command; answers the exit status (0 done, 1 failed, 2 usage).
int run(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err);

} // namespace gantreyd::devicectl
