// Files on the device: attributes, folders, the private folder, removal, moves and copies that
// never overwrite, atomic writes, listings, links, extended attributes and the standard folders.
//
// Invariants:
// - Every path taken or given here is a device path, resolved through device::hostPath, so no call
//   reaches outside the device root.
// - removeItem and enumerate follow no link: a link is removed or listed as itself, so a link loop
//   or a link to a foreign folder cannot make them run away.
// - moveItem and copyItem never replace an existing target (POSIX-domain EEXIST).
// - writeAtomically leaves either the old file or the complete new one, never a part of it.
// - Failures are POSIX-domain errors carrying the errno as the code.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform::files {

enum class FileType { Regular, Folder, Link, Other };

struct Attributes {
    FileType type = FileType::Other;
    uint64_t size = 0;
    uint32_t permissions = 0; // the mode's permission bits (07777)
    uid_t owner = 0;
    gid_t group = 0;
    uint64_t inode = 0;
    uint64_t device = 0;
    uint64_t linkCount = 0;
    Date modified;
    Date changed;
};

// Follows a link in the last component; attributesOfLink describes the link itself.
Result<Attributes> attributes(std::string_view path);
Result<Attributes> attributesOfLink(std::string_view path);
bool exists(std::string_view path);   // follows links
bool isFolder(std::string_view path); // follows links
Status setPermissions(std::string_view path, uint32_t permissions);

// Creates the folder, and its missing parents when `intermediates`; an existing folder is fine when
// `intermediates` (as mkdir -p), EEXIST otherwise.
Status createFolder(std::string_view path, bool intermediates = true, uint32_t mode = 0755);
// A folder only this user may enter (0700, made when missing, its mode repaired when it exists).
// Refuses a link (ELOOP), a non-folder (ENOTDIR) and a folder another user owns (EPERM).
Status createPrivateFolder(std::string_view path);

// Removes a file, a link or a folder with everything in it, following no link. A missing item is
// ENOENT.
Status removeItem(std::string_view path);
// Never onto an existing target (EEXIST). Moves across file systems copy then remove.
Status moveItem(std::string_view from, std::string_view to);
// Copies a file, link or folder tree (links as links); never onto an existing target (EEXIST).
Status copyItem(std::string_view from, std::string_view to);

Result<Data> readFile(std::string_view path);
// Temporary file beside the target, written, fsync'ed, renamed over the target, folder fsync'ed.
Status writeAtomically(std::string_view path, const Data &data, uint32_t mode = 0644);
Status writeAtomically(std::string_view path, std::string_view text, uint32_t mode = 0644);

// Names in the folder in the order the file system gives them, without "." and "..".
Result<std::vector<std::string>> listFolder(std::string_view path, bool skipHidden = false);
// Every item below the folder as a path relative to it, parents before children, never entering a
// link (a link is listed, not followed).
Result<std::vector<std::string>> enumerate(std::string_view path, bool skipHidden = false);

// Creates a file (or a folder) from a template whose trailing "XXXXXX" is replaced so the name is
// new; gives its device path.
Result<std::string> makeUniqueFile(std::string_view pathTemplate);
Result<std::string> makeUniqueFolder(std::string_view pathTemplate);

Status createSymbolicLink(std::string_view path, std::string_view target);
Result<std::string> readSymbolicLink(std::string_view path);
Status createHardLink(std::string_view path, std::string_view existing);

// Extended attributes; `name` is given without the "user." namespace, which is added here.
Status setExtendedAttribute(std::string_view path, std::string_view name, const Data &value);
Result<Data> extendedAttribute(std::string_view path, std::string_view name);
Status removeExtendedAttribute(std::string_view path, std::string_view name);
// Names without the "user." prefix.
Result<std::vector<std::string>> extendedAttributeNames(std::string_view path);

// Kept as the extended attribute "user.excluded-from-backup".
Status setExcludedFromBackup(std::string_view path, bool excluded);
bool isExcludedFromBackup(std::string_view path);

// ---- Standard folders (device paths) ----
// The current account's home ("/var/mobile"), "/var/mobile" when the account has none.
std::string homeFolder();
std::string libraryFolder();   // home + "/Library"
std::string documentsFolder(); // home + "/Documents"
std::string cachesFolder();    // home + "/Library/Caches"
// home + "/Library/Application Support", created when missing.
Result<std::string> applicationSupportFolder();
std::string temporaryFolder(); // "/tmp"
// "~" or "~/x" with the current account's home; anything else unchanged.
std::string expandingTilde(std::string_view path);

} // namespace platform::files
