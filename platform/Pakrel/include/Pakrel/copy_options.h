// Copy options of the file copier: {"createCPIO": true} writes the source folder tree as one CPIO
// "newc" archive at the target instead of copying it, {"compressCPIO": true} compresses that archive
// with gzip (level 6). "compressCPIO" alone changes nothing.
//
// Invariants:
// - The archive holds the source's folders and regular files only, as relative paths without "./",
//   each folder before its contents, names in code-point order, mode, owner and times from lstat;
//   links, FIFOs, sockets and devices are skipped and no link is followed.
// - The target is created (0600), or is an empty regular file of this user that the caller
//   reserved (a link or anything else is EEXIST). A failed copy leaves no target behind.
// - Results are 0 or an errno value, as Copier::copy; an archive's source must be a folder (ENOTDIR).
#pragma once

#include <Pakrel/copier.h>

#include <foundation/value.h>

namespace Pakrel {

struct CopyOptions {
    bool createCPIO = false;
    bool compressCPIO = false;

    // Reads the two keys of an options dictionary; anything but a true boolean is false.
    static CopyOptions fromDictionary(const platform::Value &options);
};

} // namespace Pakrel

// The C entry of the copier for callers that hold an options dictionary. A null copier or path is
// EINVAL.
int PakrelCopierCopyWithOptions(Pakrel::Copier *copier, const char *fromDevicePath, const char *toDevicePath,
                                const platform::Value &options);
