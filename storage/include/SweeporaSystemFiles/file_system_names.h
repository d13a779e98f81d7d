// Names as the file system holds them (bytes, UTF-8 or not) and as they are shown in logs and in the
// files list: valid UTF-8 as it is, every other byte as "\xNN". File calls always take the bytes.
#pragma once

#include <string>
#include <string_view>

namespace SweeporaSystemFiles {

// A text from file-system bytes (the string category's stringWithFileSystemRepresentation:length:).
std::string stringWithFileSystemRepresentation(const char *bytes, size_t length);
// The same for a NUL-terminated buffer.
std::string stringWithFileSystemRepresentation(const char *bytes);

inline std::string displayName(std::string_view bytes) {
    return stringWithFileSystemRepresentation(bytes.data(), bytes.size());
}

// "parent/name" with one "/" between, as a path is appended a component.
std::string appendingComponent(std::string_view parent, std::string_view name);

} // namespace SweeporaSystemFiles
