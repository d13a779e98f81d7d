// What the framework reads of a file for an item: its kind and its two dates, from one statx call
// that follows no link. Tests may give a path a creation date of their own (Sondex/testing.h).
#pragma once

#include <foundation/value.h>

#include <optional>
#include <string>
#include <string_view>

namespace Sondex::detail {

enum class FileKind { Regular, Folder, Other };

struct FileFacts {
    FileKind kind = FileKind::Other;
    std::optional<platform::Date> modified;
    std::optional<platform::Date> created; // birth time, else the modification time
};

// `name` inside the open folder `folder` (a descriptor), not following a link in `name`.
std::optional<FileFacts> factsAt(int folder, const char *name);

// A test's creation date for the device path: none when no test set one; an empty inner value
// makes the item undated.
std::optional<std::optional<platform::Date>> creationDateOverride(std::string_view devicePath);
void setCreationDateOverride(const std::string &devicePath, std::optional<platform::Date> date);
void clearOverrides();

// A test's host name for _getHostname (none: the device's own).
std::optional<std::string> hostNameOverride();
void setHostNameOverride(std::optional<std::string> name);

} // namespace Sondex::detail
