// The Bluetooth client over the platform's session service, device lists and pairing agent.
#include "platform_clients.h"

#include <bluetooth/devices.h>
#include <bluetooth/session.h>

#include <algorithm>

namespace motraviad {

namespace {

MVKBluetoothClient::SessionEvent eventOf(int event) {
    switch (event) {
    case bluetooth::kSessionAttached:
        return MVKBluetoothClient::SessionEvent::Attached;
    case bluetooth::kSessionTerminated:
        return MVKBluetoothClient::SessionEvent::Terminated;
    default:
        return MVKBluetoothClient::SessionEvent::Failed;
    }
}

using ListCall = int (*)(bluetooth::LocalDevice, bluetooth::Device *, size_t *);

std::vector<MVKBluetoothClient::Handle> listed(ListCall call, MVKBluetoothClient::Handle local,
                                               size_t maximum) {
    std::vector<bluetooth::Device> devices(std::min(maximum, bluetooth::kMaximumDevices));
    size_t count = devices.size();
    if (call(local, devices.data(), &count) != 0)
        return {};
    devices.resize(count);
    return devices;
}

class PlatformBluetoothClient : public MVKBluetoothClient {
public:
    int32_t attachSession(const std::string &name, platform::QueueRef queue,
                          SessionCallback callback) override {
        bluetooth::SessionCallbacks callbacks;
        // The library reports "detached" only for a detach this client asked for; passing it on would
        // have the manager drop the session it attached since, so only the other events go through.
        callbacks.sessionEvent = [callback](bluetooth::Session session, int event, int result, void *) {
            if (event != bluetooth::kSessionDetached)
                callback(session, eventOf(event), result);
        };
        return bluetooth::sessionAttach(name, std::move(callbacks), nullptr, std::move(queue));
    }
    void detachSession(Handle session) override { bluetooth::sessionDetach(session); }
    std::optional<Handle> defaultLocalDevice(Handle session) override {
        bluetooth::LocalDevice device = 0;
        if (bluetooth::localDeviceGetDefault(session, &device) != 0)
            return std::nullopt;
        return device;
    }
    std::vector<Handle> connectedDevices(Handle localDevice, size_t maximum) override {
        return listed(&bluetooth::localDeviceGetConnectedDevices, localDevice, maximum);
    }
    std::vector<Handle> pairedDevices(Handle localDevice, size_t maximum) override {
        return listed(&bluetooth::localDeviceGetPairedDevices, localDevice, maximum);
    }
    std::optional<uint32_t> supportedServices(Handle device) override {
        uint32_t services = 0;
        if (bluetooth::deviceGetSupportedServices(device, &services) != 0)
            return std::nullopt;
        return services;
    }
    bool addressString(Handle device, char *buffer, size_t size) override {
        return bluetooth::deviceGetAddressString(device, buffer, size) == 0;
    }
    int32_t createPairingAgent(Handle session, Handle *agent) override {
        return bluetooth::pairingAgentCreate(session, {}, nullptr, agent);
    }
    int32_t deletePairedDevice(Handle agent, Handle device) override {
        return bluetooth::pairingAgentDeletePairedDevice(agent, device);
    }
    void destroyPairingAgent(Handle agent) override { bluetooth::pairingAgentDestroy(agent); }
};

} // namespace

std::shared_ptr<MVKBluetoothClient> makePlatformBluetoothClient() {
    return std::make_shared<PlatformBluetoothClient>();
}

} // namespace motraviad
