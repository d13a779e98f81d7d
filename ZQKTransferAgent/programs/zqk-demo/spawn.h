// The demo's programs started with their standard streams on the given descriptors (-1: inherited),
// in this process's device root or the one given.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace zqkdemo {

pid_t spawn(std::vector<std::string> args, int in, int out, int err, const std::string &deviceRoot = "");

} // namespace zqkdemo
