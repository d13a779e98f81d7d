// The local device's paired and connected devices, their services and addresses, and the pairing
// agent that forgets them. Paired devices are read from "/var/db/bluetooth/devices.plist" under the
// device root: {"devices": [{"address": text, "services": n (mask), "connected": bool}]}.
//
// Invariants: a device handle names the same address for the life of the process; lists hold at most
// kMaximumDevices; deleting a paired device rewrites the file without it.
#pragma once

#include <bluetooth/session.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace bluetooth {

// Session events beyond attached and detached: the session is gone, the next use attaches again.
inline constexpr int kSessionTerminated = 2;
inline constexpr int kSessionFailed = 3;

inline constexpr size_t kMaximumDevices = 256;
inline constexpr const char *kPairedDevicesFile = "/var/db/bluetooth/devices.plist";

using PairingAgent = uint64_t;

struct PairingAgentCallbacks {
    std::function<void(PairingAgent agent, int event, Device device, int result, void *context)> statusEvent;
};

// `*count` holds the room in `devices` on entry (at most kMaximumDevices is used) and the number
// written on return.
int localDeviceGetConnectedDevices(LocalDevice device, Device *devices, size_t *count);
int localDeviceGetPairedDevices(LocalDevice device, Device *devices, size_t *count);
int deviceGetSupportedServices(Device device, uint32_t *services);
// The address as text into `buffer` (at most `size` - 1 bytes and a NUL).
int deviceGetAddressString(Device device, char *buffer, size_t size);

int pairingAgentCreate(Session session, PairingAgentCallbacks callbacks, void *context, PairingAgent *agent);
int pairingAgentDestroy(PairingAgent agent);
int pairingAgentDeletePairedDevice(PairingAgent agent, Device device);

} // namespace bluetooth
