// Driver connections to registry services and their numbered scalar methods, and general-interest
// notifications on a service. A connection is a handle of its own (close it with serviceClose, which
// also releases it).
#pragma once

#include <registry/registry.h>

#include <dispatch/queue.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace registry {

// kNoService for handle 0 or one that names no entry; kUnsupported when the entry opens no
// connection of that type.
KernReturn serviceOpen(Handle service, uint32_t type, Handle &connection);
KernReturn serviceClose(Handle connection);
KernReturn callScalarMethod(Handle connection, uint32_t selector, const std::vector<uint64_t> &inputs,
                            std::vector<uint64_t> &outputs);

// Message types of a general-interest notification.
inline constexpr uint32_t kMessagePropertiesChanged = 1;
inline constexpr uint32_t kMessageServiceTerminated = 2;

using InterestCallback = std::function<void(Handle service, uint32_t messageType)>;

// A port delivers its notifications on the queue set (none: they are dropped). 0 when it cannot be made.
Handle notificationPortCreate();
void notificationPortSetQueue(Handle port, platform::QueueRef queue);
void notificationPortDestroy(Handle port);
// "IOGeneralInterest" notifications of the service: its properties set, the entry gone from the tree.
KernReturn addInterestNotification(Handle port, Handle service, std::string_view interestType,
                                   InterestCallback callback, Handle &notification);

inline constexpr const char *kGeneralInterest = "IOGeneralInterest";

} // namespace registry
