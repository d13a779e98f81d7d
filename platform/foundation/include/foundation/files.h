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
// - Failures are POSIX-domain errors carrying the errno as the code, except what the protection gate
//   refuses (foundation/file_protection.h): general-domain 257 for a read, 513 for a write.
// - A file's protection class is its extended attribute "user.protection-class"; a written file gets
//   its class before it takes its path, so it is never there unprotected.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform::files {

enum class FileType { Regular, Folder, Link, Other };

// Data protection classes: A readable only while unlocked, B writable when locked but readable only
// while unlocked, C readable once unlocked after boot, None always (what the data volume's gate
// decides).
enum class ProtectionClass { None, A, B, C };
const char *protectionClassName(ProtectionClass protection); // "none", "A", "B", "C"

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
    std::optional<ProtectionClass> protection; // none when never set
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
// A link at the path is replaced by the new file; what it points to is left as it was.
Status writeAtomically(std::string_view path, const Data &data, uint32_t mode = 0644);
Status writeAtomically(std::string_view path, std::string_view text, uint32_t mode = 0644);
// The same, the new file carrying `protection` (set on the temporary before the rename). A class
// other than None on a file system without user attributes is ENOTSUP.
Status writeAtomically(std::string_view path, const Data &data, uint32_t mode, ProtectionClass protection);

// The class of an existing file (following links); ENOTSUP as above, None always succeeds.
Status setProtection(std::string_view path, ProtectionClass protection);

// Names in the folder in the order the file system gives them, without "." and "..".
Result<std::vector<std::string>> listFolder(std::string_view path, bool skipHidden = false);
// Every item below the folder as a path relative to it, parents before children, never entering a
// link (a link is listed, not followed).
Result<std::vector<std::string>> enumerate(std::string_view path, bool skipHidden = false);

// ---- Removing a folder's contents, asking before each item ----
// The folder itself stays. Descriptors all the way down: no link is followed (a link is removed as
// a link), no other mount is entered, and a name swapped for something else meanwhile is never
// reached through. Contents go before their folder; a folder that keeps items stays, unreported.
struct RemovalItem {
    std::string path;     // device path: the folder's path as given, "/", the relative path
    std::string relative; // below the folder
    FileType type = FileType::Other;
    uint64_t fileID = 0;
    uint64_t linkCount = 0;      // read just before the removal (folders: 0)
    uint64_t allocatedBytes = 0; // allocated blocks × 512 (folders: 0)
};
struct RemovalCallbacks {
    // Asked before each item (a folder before its contents); false keeps it (and a kept folder's
    // contents). None: everything goes.
    std::function<bool(const RemovalItem &)> confirm;
    // After an item went; for a file whose linkCount was 1 that was its last link.
    std::function<void(const RemovalItem &)> removed;
    // An item that could not be read, entered or removed (EXDEV: a folder on another mount).
    std::function<void(const RemovalItem &, const Error &)> failed;
};
// Fails only when the folder itself cannot be opened as a folder (a link in its place is ELOOP or
// ENOTDIR, and nothing is removed through it).
Status removeContents(std::string_view folder, const RemovalCallbacks &callbacks = {});

// Creates a file (0600) or a folder (0700) from a template ending in a run of at least six "X", the
// whole run replaced so the name is new (never an existing name or a link); gives its device path.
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
