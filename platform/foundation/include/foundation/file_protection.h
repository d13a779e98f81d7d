// The gate of protected files: when one is installed, files::readFile, files::writeAtomically over
// an existing file (and the class of the new one) and device::openFile ask it about the file's
// protection class before they touch its contents. A refused read is general-domain 257
// (kFileReadNoPermissionError), a refused write 513 (kFileWriteNoPermissionError).
//
// Invariants: with no gate installed no class is read and nothing is refused; a file without a
// class is judged as None; descriptors opened with O_PATH are not judged (they reach no contents).
#pragma once

#include <foundation/files.h>

#include <functional>
#include <optional>
#include <string_view>

namespace platform::files {

enum class ProtectedAccess {
    Read,   // reading an existing file's contents
    Write,  // writing an existing file (in place or by replacing it)
    Create, // making a new file of the class
};

// True lets the access through.
using ProtectionGate = std::function<bool(ProtectionClass protection, ProtectedAccess access)>;

// Installs the gate of the process (null removes it).
void setProtectionGate(ProtectionGate gate);
bool protectionGateInstalled();

// The class of the open file `fd` (None when it carries none or the file system keeps no user
// attributes).
ProtectionClass protectionOf(int fd);
// The class of the item `name` in the open folder `folderFd`, the name not followed (for walks that
// go by descriptors); none when it carries none.
std::optional<ProtectionClass> protectionAt(int folderFd, std::string_view name);
// Asks the installed gate (true without one).
bool protectionAllows(ProtectionClass protection, ProtectedAccess access);

} // namespace platform::files
