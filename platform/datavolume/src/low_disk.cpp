// Low-disk events go to every process of the root as a system-wide notification whose state holds
// the events fired.
#include <datavolume/protected_volume.h>

#include <xpc/notify.h>

namespace datavolume {

using namespace platform;

uint32_t registerLowDiskEvents(uint32_t mask, QueueRef queue, std::function<void(uint32_t)> handler) {
    int token = 0;
    return xpc::notify::registerDispatch(kLowDiskNotification, &token, std::move(queue),
                                         [mask, handler = std::move(handler)](int t) {
                                             uint64_t state = 0;
                                             (void)xpc::notify::getState(t, &state);
                                             if (const uint32_t events = static_cast<uint32_t>(state) & mask)
                                                 handler(events);
                                         });
}

} // namespace datavolume
