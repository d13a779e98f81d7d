// The main-thread check and its replaceable violation handler.
#include <Panelry/main_thread.h>

#include <dispatch/queue.h>
#include <foundation/log.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Panelry {
namespace {

// Lets the framework's entry points check that they run on the main thread, and hands an
// off-thread call to an installed handler or, when none is set, to a default that logs or aborts
// depending on the build; the mutex guards every access to the handler.
std::mutex handlerMutex;
ThreadViolationHandler &installed() {
    static ThreadViolationHandler handler;
    return handler;
}

void defaultHandler(const std::string &operation) {
    std::string text = "Panelry: " + operation + " must be used from the main thread only";
#if defined(NDEBUG) && !defined(PROJECT_SANITIZED)
    platform::log::toSystemLog(platform::log::Level::Error, "Panelry", text);
#else
    std::fprintf(stderr, "%s\n", text.c_str());
    std::abort();
#endif
}

} // namespace

ThreadViolationHandler setThreadViolationHandler(ThreadViolationHandler handler) {
    std::lock_guard lock(handlerMutex);
    ThreadViolationHandler previous = std::move(installed());
    installed() = std::move(handler);
    return previous;
}

void requireMainThread(const char *operation) {
    if (platform::Queue::isMainThread())
        return;
    ThreadViolationHandler handler;
    {
        // Copied out under the lock and called after it is released, so a handler may call
        // setThreadViolationHandler() without deadlocking.
        std::lock_guard lock(handlerMutex);
        handler = installed();
    }
    if (handler)
        handler(operation);
    else
        defaultHandler(operation);
}

} // namespace Panelry
