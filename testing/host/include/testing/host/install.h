// Installing a program of this build in a device root as the platform would: its launcher
// configuration (the folder's Service.plist, with the program's path added) in
// "/etc/xpc/services/<name>.plist", and its entry of the source tree's etc/xpc/entitlements.plist in
// the root's entitlement table under the program's path. Also the relay's trusted-host list.
// `root`: the host path of the device root. Programs are those of this build ("<build>/bin").
#pragma once

#include <foundation/result.h>

#include <string>
#include <vector>

namespace testing_host {

// `servicePlist`: the configuration's path relative to the source tree ("tessovar/Service.plist").
platform::Status installProgram(const std::string &root, const std::string &program,
                                const std::string &servicePlist);
// The relay and the proxy, as a phone has them.
platform::Status installBrevockAndTessovar(const std::string &root);
// Writes the relay's trusted-host list.
platform::Status trustHosts(const std::string &root, const std::vector<std::string> &hostIDs);

} // namespace testing_host
