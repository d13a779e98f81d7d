// The wrapper's process-wide log hook.
#include <Tablora/log.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace Tablora {

namespace {
std::mutex gLogLock;
std::shared_ptr<LogHandler> gHandler;
std::atomic<bool> gHasHandler{false};
} // namespace

void TBQSetLogHandler(LogHandler handler) {
    std::lock_guard lock(gLogLock);
    gHandler = handler ? std::make_shared<LogHandler>(std::move(handler)) : nullptr;
    gHasHandler = static_cast<bool>(gHandler);
}

bool TBQHasLogHandler() { return gHasHandler.load(std::memory_order_relaxed); }

void TBQLog(int level, const char *function, const char *file, int line, const std::string &message) {
    // The pointer is copied under the lock and called after the lock is released. A handler may
    // therefore log or replace the handler without deadlocking, and one replaced meanwhile lives
    // until this call returns.
    std::shared_ptr<LogHandler> handler;
    {
        std::lock_guard lock(gLogLock);
        handler = gHandler;
    }
    if (handler)
        (*handler)(level, function, file, line, message);
}

} // namespace Tablora
