/*
 * Holds one process-wide factory pointer and answers the components' sharedInstance calls through
 * it. Writers take a lock, while readers just load the pointer atomically.
 */
#include "ZTMFactory.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<ZTMFactoryProtocol *> gDefaultFactory{nullptr};
std::mutex gFactoryClassLock;

} // namespace

ZTMFactoryProtocol *ZTMFactory::defaultFactory() { return gDefaultFactory.load(std::memory_order_acquire); }

void ZTMFactory::setDefaultFactory(ZTMFactoryProtocol *factory) {
    std::lock_guard lock(gFactoryClassLock);
    gDefaultFactory.store(factory, std::memory_order_release);
}

void ZTMFactory::unregisterDefaultFactory(ZTMFactoryProtocol *factory) {
    std::lock_guard lock(gFactoryClassLock);
    // The comparison and the store need one lock around both, or a factory registered between them
    // would be wiped out.
    if (gDefaultFactory.load(std::memory_order_acquire) == factory)
        gDefaultFactory.store(nullptr, std::memory_order_release);
}

// ---- The components' shared instances: each is what the default factory hands out ----

std::shared_ptr<ZTMSettings> ZTMSettings::sharedInstance() {
    ZTMFactoryProtocol *factory = ZTMFactory::defaultFactory();
    // With no factory registered the caller gets null and has to check for it; the same holds for
    // the two lookups below.
    return factory ? factory->settings() : nullptr;
}

std::shared_ptr<ZTMKeychainManager> ZTMKeychainManager::sharedInstance() {
    ZTMFactoryProtocol *factory = ZTMFactory::defaultFactory();
    return factory ? factory->keychain() : nullptr;
}

std::shared_ptr<ZTMProvisionManagerProtocol> ZTMProvisionManager::sharedInstance() {
    ZTMFactoryProtocol *factory = ZTMFactory::defaultFactory();
    return factory ? factory->provisionManager() : nullptr;
}
