// CNDFileManager: the daemon's storage folder, "Concordel" inside the paired device's pairing store.
// The daemon cannot run without it: a pairing store path that the registry gives as nil logs the
// fatal line and raises the internal-inconsistency exception, which ends the process.
#pragma once

#include <string>

class CNDFileManager {
public:
    static CNDFileManager &defaultManager();
    const std::string &storageURL() const { return storageURL_; }

    // Asks the registry and waits for its answer.
    CNDFileManager();

private:
    std::string storageURL_;
};
