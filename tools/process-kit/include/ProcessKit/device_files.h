// Property lists a tool lays into the device root this process names (DEVICE_ROOT), as the launcher
// trusts them, and ones it reads back from the host.
#pragma once

#include <foundation/value.h>

#include <string>

namespace process_kit {

// Writes an XML property list at a device path with its folder and the file writable by their
// owner only (folder 0755, file 0644), the launcher's condition for reading them; false when it
// could not.
bool writeTrustedPlist(const std::string &devicePath, const platform::Value &value);

// The property list at a host path; a null value when it cannot be read as one.
platform::Value readPlist(const std::string &hostPath);

} // namespace process_kit
