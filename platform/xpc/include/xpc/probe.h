// Whether a service is being served right now, asked without connecting.
//
// Invariants:
// - A probe never connects, so it never starts an on-demand service: a launcher that holds a
//   name's socket for a program it has not started does not count as serving it.
// - A name counts as served while a live listener of some running process holds it (in in-process
//   mode: a listener of this process). A process that ended serves nothing, however it ended.
// - An invalid name is never served.
#pragma once

#include <string_view>

namespace platform::xpc {

bool isServiceRunning(std::string_view name);

} // namespace platform::xpc
