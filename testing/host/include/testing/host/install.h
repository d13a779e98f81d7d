// Installing a program of this build in a device root as the platform would: its launcher
// configuration (the folder's Service.plist, with the program's path added) in
// "/etc/xpc/services/<name>.plist", and its entry of the source tree's etc/xpc/entitlements.plist in
// the root's entitlement table under the program's path. Also the relay's trusted-host list.
#pragma once

#include <testing/temp_device_root.h>

#include <foundation/result.h>

#include <string>
#include <vector>

namespace testing_host {

// `servicePlist`: the configuration's path relative to the source tree ("tessovar/Service.plist").
platform::Status installProgram(const testing_support::TempDeviceRoot &root, const std::string &program,
                                const std::string &servicePlist);
// The relay and the proxy, as a phone has them.
platform::Status installBrevockAndTessovar(const testing_support::TempDeviceRoot &root);
// Writes the relay's trusted-host list.
platform::Status trustHosts(const testing_support::TempDeviceRoot &root,
                            const std::vector<std::string> &hostIDs);

} // namespace testing_host
