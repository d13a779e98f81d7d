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
    if (gDefaultFactory.load(std::memory_order_acquire) == factory)
        gDefaultFactory.store(nullptr, std::memory_order_release);
}
