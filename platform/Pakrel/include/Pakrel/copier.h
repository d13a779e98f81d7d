// The platform's file copier: copies a file, or a folder with everything in it, from one device path
// to another in one call. The target is the copy's final name.
//
// Invariants:
// - Only regular files and folders are copied. No link is followed: a link as the source is refused
//   (ELOOP) and links inside a tree are skipped, as are FIFOs, sockets and devices, so a copy never
//   blocks on a special file or leaves the tree it was given.
// - An existing target is never replaced (EEXIST).
// - The copy is built under a temporary name beside the target and renamed into place at the end, so
//   a failed copy leaves no partial target.
// - Results are 0 or an errno value.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace Pakrel {

class Copier {
public:
    // None only when the copier cannot be made (a test can ask for that, through Pakrel_testing).
    static std::unique_ptr<Copier> create();

    int copy(std::string_view fromDevicePath, std::string_view toDevicePath);
    // A copy, or an archive of the source tree (Pakrel/copy_options.h).
    int copy(std::string_view fromDevicePath, std::string_view toDevicePath,
             const struct CopyOptions &options);

    // Copies made by every copier of the process; the failure hook counts files against it.
    static size_t filesCopied();
};

} // namespace Pakrel
