// The shared source's variables, exported by the plug-in beside the client routines.
#include <TrevadShared/context.h>

#include <xpc/notify.h>

namespace trevad {

const char *const TVDErrorDomain = "TVDErrorDomain";
std::atomic<bool> isMigratorRun{false};

TrevadContext::~TrevadContext() {
    if (pairingToken >= 0)
        (void)platform::xpc::notify::cancel(pairingToken);
}

platform::Semaphore &migrationSemaphore() {
    static auto *semaphore = new platform::Semaphore(0);
    return *semaphore;
}

} // namespace trevad
