// diagctl's exchanges, one function each: it makes the exchange through the shared client, prints
// one line saying what came of it and answers the exit status (0 done, 1 the exchange failed).
#pragma once

#include <string>
#include <vector>

namespace diagctl {

using Arguments = std::vector<std::string>;

int session(const Arguments &serials);
int enroll(const Arguments &serials);
int profile(const Arguments &devices);
int status(const Arguments &arguments);
int unenroll(const Arguments &arguments);
int results(const Arguments &arguments);
int upload(const Arguments &arguments);
int asset(const Arguments &arguments);
int strings(const Arguments &arguments);

// A usage error: prints why and the usage, answers 64.
int usage(const std::string &why);

} // namespace diagctl
