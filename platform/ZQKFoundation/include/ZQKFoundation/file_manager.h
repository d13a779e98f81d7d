// The messaging foundation's file manager: attributes, removal, and random temporary paths that end
// with a given name, each in a fresh private folder so no other process can have placed a file there.
#pragma once

#include <foundation/files.h>
#include <foundation/result.h>

#include <string>
#include <string_view>

namespace zqk {

platform::Result<platform::files::Attributes> fileAttributes(std::string_view path);
platform::Status removeFile(std::string_view path);

// A name safe as one path component: the last component of `name` with "/", NUL and control
// characters removed, at most 255 bytes (cut on a UTF-8 boundary); "", "." and ".." become a
// random name.
std::string safeFileName(std::string_view name);
// "<temporary folder>/ZQK-<random>/<safe name>", the folder made fresh with mode 0700.
platform::Result<std::string> randomTemporaryPath(std::string_view name);
// Removes a path randomTemporaryPath made, and its folder.
platform::Status removeTemporaryPath(std::string_view path);

} // namespace zqk
