// An exclusive lock on a folder, held for the object's life: what writers take that replace files
// of the folder by rename (a lock on a replaced file would guard nothing). It orders processes and
// every holder in this process alike (an flock on a descriptor of its own).
#pragma once

#include <string>

namespace platform::files {

class FolderLock {
public:
    // Waits for the lock on the folder at a host path.
    explicit FolderLock(const std::string &hostFolder);
    ~FolderLock(); // closing the descriptor releases the lock
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // False when the folder could not be opened (errno says why).
    bool locked() const { return fd_ >= 0; }

private:
    int fd_;
};

} // namespace platform::files
