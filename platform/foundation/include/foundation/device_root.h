// The device root: the one place that turns a device path ("/var/mobile/Library/x") into a host
// path under the folder named by DEVICE_ROOT.
//
// Invariants:
// - Every device path resolves inside the root. A ".." that would climb above the root, or a link
//   whose target does, is refused with POSIX-domain EXDEV; nothing outside the root is ever named.
// - An absolute link target is itself a device path (resolved from the root again).
// - The root holds "/private/var", "/private/tmp" and "/private/etc", with "/var", "/tmp" and "/etc"
//   as relative links to them, so "/var/x" and "/private/var/x" are one file; canonical paths take
//   the "/private" form.
// - A relative device path is taken relative to the device's "/".
#pragma once

#include <foundation/result.h>

#include <string>
#include <string_view>

namespace platform::device {

// The host folder of the root: DEVICE_ROOT, or "<TMPDIR or /tmp>/device-root-<uid>" when it is unset.
// Read on every call, so a test that sets DEVICE_ROOT moves every later resolution.
std::string root();

// Creates the root's fixed layout (private/var, private/tmp, private/etc and their links) where it
// is missing. Every resolving call makes sure of it once per root.
Status prepareLayout();

enum class FollowLast { Yes, No };

// The host path of a device path, following links on the way (and on the last component unless
// told not to). Components that do not exist yet are kept as written. Errors: EXDEV (leaves the
// root), ELOOP (too many links).
Result<std::string> hostPath(std::string_view devicePath, FollowLast follow = FollowLast::Yes);

// Opens a device path with open(2)'s flags and mode, resolved by the kernel inside the root: links
// (absolute ones from the root) and ".." never leave it, a ".." at the root stays there. The caller
// owns the descriptor. Cheaper than hostPath and open for files opened again and again (logs). With a
// protection gate installed (foundation/file_protection.h) the file's class is judged first.
Result<int> openFile(std::string_view devicePath, int flags, unsigned mode = 0644);

// Links::None: opens as openFile does, but follows no link anywhere on the path (openat2's
// RESOLVE_NO_SYMLINKS, else each component with O_NOFOLLOW); a link gives ELOOP (or ENOTDIR).
// Only the root's own layout links ("/var", "/tmp", "/etc" at the start) are taken as their targets.
enum class Links { None };
Result<int> openFile(std::string_view devicePath, int flags, Links links, unsigned mode = 0644);

// Opens a device path without following a link in its last component (O_PATH | O_NOFOLLOW): a link
// is opened as itself, and nothing is opened for reading, so a FIFO never blocks. fstat tells what
// it is; files::openFolderAt reads a folder through it.
Result<int> openNoFollow(std::string_view devicePath);

// The device path of a host path under the root; EXDEV for one outside it.
Result<std::string> devicePath(std::string_view hostPath);

// The device path with every link resolved and "." and ".." removed ("/var/x" -> "/private/var/x").
Result<std::string> canonicalPath(std::string_view devicePath);

} // namespace platform::device
