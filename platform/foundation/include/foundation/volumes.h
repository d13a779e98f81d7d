// Volumes and persistent document identifiers. A document ID names a file for as long as the file
// lives, across renames within its volume; resolving it gives the file-system object behind it, and
// an object's current path can be looked up by volume. Here a document ID is the low 32 bits of the
// inode and the object ID the whole inode; a volume is a folder tree with a UUID and a device number.
//
// The device root is a volume of its own (its UUID kept in "<root>/.volume-uuid"; "/var/mobile" lives on it);
// tests register more folders as volumes with the UUID and device they choose, and can make a document ID
// resolve to a chosen errno. Elsewhere a path belongs to the file system it lives on.
#pragma once

#include <foundation/result.h>
#include <foundation/uuid.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::volumes {

// All paths here are host paths.
Result<uint32_t> documentID(const std::string &path);
// The mount point of the volume holding the path.
Result<std::string> mountPoint(const std::string &path);
Result<UUID> volumeUUID(const std::string &mountPoint);
// The device number of the volume holding the path.
Result<uint64_t> deviceOf(const std::string &path);
// The object ID of the document on that device; POSIX-domain ENOENT when no file has it.
Result<uint64_t> resolveDocumentID(uint32_t documentID, uint64_t device);
Result<std::string> pathForObject(uint64_t device, uint64_t objectID);
// What documentID and volumeUUID(mountPoint(...)) answer for the file at the host path of a device
// path (device::hostPath, last link followed), for callers that ask of many paths: a path with no
// link on it but one in the root's own folder ("/var") is resolved by the kernel in one go, any
// other by the component walk. Errors as hostPath and documentID give them.
struct DocumentKey {
    uint32_t documentID = 0;
    UUID volumeUUID;
};
Result<DocumentKey> documentKey(std::string_view devicePath);
// The device of a known volume by its UUID (the device root's volume once it has been asked of).
Result<uint64_t> deviceForVolumeUUID(const UUID &uuid);

// ---- Tests ----
void addTestVolume(const std::string &folder, const UUID &uuid, uint64_t device);
// The volume stays known by UUID but its files can no longer be resolved (ENODEV).
void unmountTestVolume(uint64_t device);
void clearTestVolumes();
// Resolving this document ID fails with `err` (0 removes the injection).
void injectResolveErrno(uint32_t documentID, int err);

} // namespace platform::volumes
