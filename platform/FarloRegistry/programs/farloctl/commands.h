// The commands of farloctl, each answering the process's exit status; messages go to standard error.
#pragma once

#include <string>
#include <vector>

namespace farloctl {

// Pairs the devices of two device roots (host folders): each registry gets the other device as its
// active paired device, filled from that device's facts; both keychains get one new pairing key; the
// wrist's link configuration names the phone's link socket; both roots' entitlement tables give the
// messaging programs what they need.
int pair(const std::string &phoneRoot, const std::string &wristRoot);

// The commands on the registry of the current device root.
int add(const std::string &identifier, const std::vector<std::string> &assignments);
int unpair(const std::string &identifier);
int set(const std::string &identifier, const std::string &property, const std::string &value);
int remove(const std::string &identifier, const std::string &property);
int list();

} // namespace farloctl
