// The commands of tellisctl; each answers the exit status (0 done, 1 failed, 2 bad usage).
#pragma once

#include <string>
#include <vector>

namespace tellisctl {

int usage();
int send(const std::vector<std::string> &args);
int sendFile(const std::vector<std::string> &args);
int devices(const std::vector<std::string> &args);
int stats();
int roll();
int fault(const std::vector<std::string> &args);

} // namespace tellisctl
