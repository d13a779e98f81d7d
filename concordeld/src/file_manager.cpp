/*
 * Finds the folder where the daemon keeps its data, by asking the pairing registry for its store
 * path and blocking the first caller until the answer arrives. Without a path, construction throws
 * and a later call tries again.
 */
#include <concordeld/file_manager.h>

#include <Concordel/framework.h>
#include <FarloRegistry/registry.h>
#include <Helmkit/log.h>

#include <dispatch/semaphore.h>
#include <foundation/error.h>

#include <optional>

CNDFileManager &CNDFileManager::defaultManager() {
    static CNDFileManager manager;
    return manager;
}

CNDFileManager::CNDFileManager() {
    // Shared with the callback, which therefore owns what it writes to. The path is stored before
    // the signal, so it is complete once wait returns.
    auto answered = std::make_shared<platform::Semaphore>(0);
    auto path = std::make_shared<std::optional<std::string>>();
    FarloRegistry::FRPairedDeviceRegistry::sharedInstance().waitForPairingStorePathPairingID(
        [answered, path](std::optional<std::string> storePath, std::optional<std::string>) {
            *path = std::move(storePath);
            answered->signal();
        });
    answered->wait();
    if (!*path) {
        CNYLogInitIfNeeded().log(0, "Fatal error: pairing store path was nil for CNDFileManager.");
        throw platform::Exception(platform::kInternalInconsistencyException,
                                  "Pairing store path was nil for CNDFileManager");
    }
    storageURL_ = **path + "/Concordel";
}
