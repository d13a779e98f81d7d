// What the agent asks of its platform: where the user's files are, how a device path reaches the
// host, and the system log. One place, so the index and service read the same answers.
#pragma once

#include <optional>
#include <string>

namespace Marrowgate {

// The current user's application-support folder (host path), made when missing.
std::optional<std::string> applicationSupportFolder();
// Device path -> host path under the device root (none when it would leave the root).
std::optional<std::string> hostPathFor(const std::string &devicePath);
// Host path -> device path (none when outside the device root).
std::optional<std::string> devicePathFor(const std::string &hostPath);
// The canonical form of a device path ("/var/x" -> "/private/var/x"); the path itself when it
// cannot be resolved.
std::string canonicalDevicePath(const std::string &devicePath);
// A record in the system log at level 3 (error).
void systemLogError(const std::string &text);

} // namespace Marrowgate
