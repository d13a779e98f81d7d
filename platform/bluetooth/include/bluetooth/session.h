// The Bluetooth session service. Every event is delivered on the queue the session was attached with.
//
// Description, section "bluetooth" (none: no radio, attaching fails): {"attach": "ok" | "fails" | "silent"
// (no attached event), "localDevice": bool, "callbacks": bool, "agent": bool (each false: that call fails),
// "power": "on" | "off", "unknownReads": n (reads answering 0xCAFEBABE first), "powerEvent": seconds |
// "never", "setRefused": bool, "scan": {"starts": bool, "startFails": bool, "stops": seconds | "never",
// "stopsAfterStop": seconds | "never"}, "devices": [name text | {"bytes": data} | {"readFails": true}]}.
//
// Calls the simulator can fail: "bluetooth.attach", "bluetooth.readPower", "bluetooth.setPower".
// Handles counted: "bluetooth.session", "bluetooth.callbacks", "bluetooth.agent".
#pragma once

#include <dispatch/queue.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace bluetooth {

using Session = uint64_t; // 0: none
using LocalDevice = uint64_t;
using DiscoveryAgent = uint64_t;
using Device = uint64_t;

inline constexpr uint32_t kPowerUnknown = 0xCAFEBABE;
inline constexpr uint32_t kPowerOn = 0xFFFFFFFF;
inline constexpr uint32_t kPowerOff = 0;

inline constexpr int kSessionAttached = 0;
inline constexpr int kSessionDetached = 1;
inline constexpr int kDiscoveryScanStarted = 0;
inline constexpr int kDiscoveryScanStopped = 1;
inline constexpr int kDiscoveryDeviceFound = 0;
inline constexpr int kLocalDevicePowerStateChanged = 0;

struct SessionCallbacks {
    std::function<void(Session session, int event, int result, void *context)> sessionEvent;
};
struct DiscoveryCallbacks {
    std::function<void(DiscoveryAgent agent, int status, int result, void *context)> statusEvent;
    std::function<void(DiscoveryAgent agent, int event, Device device, uint32_t flags, void *context)>
        discoveryEvent;
};
struct LocalDeviceCallbacks {
    std::function<void(LocalDevice device, int event, int result, void *context)> statusEvent;
};

// 0 on success, else an error number. `attached` (when given) names the session at once, so that a
// session whose attached event never comes can still be detached.
int sessionAttach(const std::string &name, SessionCallbacks callbacks, void *context,
                  platform::QueueRef queue, Session *attached = nullptr);
int sessionDetach(Session session);
int localDeviceGetDefault(Session session, LocalDevice *device);
int localDeviceAddCallbacks(LocalDevice device, LocalDeviceCallbacks callbacks, void *context);
int localDeviceRemoveCallbacks(LocalDevice device);
int localDeviceGetModulePower(LocalDevice device, int module, uint32_t *state);
int localDeviceSetModulePower(LocalDevice device, int module, uint32_t state);
int discoveryAgentCreate(Session session, DiscoveryCallbacks callbacks, void *context, DiscoveryAgent *agent);
int discoveryAgentDestroy(DiscoveryAgent agent);
int discoveryAgentStartScan(DiscoveryAgent agent, int mode, int duration);
int discoveryAgentStopScan(DiscoveryAgent agent);
// The name as bytes into `buffer` (at most `size` - 1 bytes and a NUL); non-zero on a read failure.
int deviceGetDefaultName(Device device, char *buffer, size_t size);

// The radio's power as it is now (tests).
bool isPoweredOn();

} // namespace bluetooth
