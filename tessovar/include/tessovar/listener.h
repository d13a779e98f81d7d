// TVXService: a listening host connection. It follows the messaging service's default paired device
// and its nearness, the registry's active paired device (its name and unique identifier) and
// pairing, and tells the host "PellitAttach" or "PellitDetach" each time the nearness it last
// reported changes, starting from not near. It ends when the host's side becomes readable.
//
// Invariants: all of its state lives on its serial queue ("com.corvane.tessovar.listener"); every
// callback hops onto it, so events go out in the order the changes were seen and strictly alternate
// for a device whose identifier stays readable. It owns the host connection record from creation
// on, and end() closes it, stops every observation and ends the transaction exactly once.
#pragma once

#include <tessovar/host_connection.h>

#include <FarloRegistry/registry.h>
#include <Tellis/service.h>

#include <dispatch/queue.h>
#include <dispatch/source.h>
#include <foundation/notification_center.h>

#include <memory>
#include <string>
#include <vector>

namespace tessovar {

class TVXService : public tellis::TellisServiceDelegate,
                   public FarloRegistry::FRDevicePropertyObserver,
                   public std::enable_shared_from_this<TVXService> {
public:
    static std::shared_ptr<TVXService> initWithBrevockContext(std::unique_ptr<TVXHostConnection> record);
    ~TVXService() override;

    std::string clientName() const;
    // Watches the connection's socket; false when it has none.
    bool monitorSocket();
    // Sends the error code and ends (a listener that cannot listen).
    void failWithError(const std::string &code);

    // Receives one message from the connection into `message` (a receive result in `result`).
    bool receiveMessageWithError(platform::Value &message, int &result);

    void devicesChanged(tellis::TellisService &, const std::vector<tellis::TellisDevice> &devices) override;
    void nearbyDevicesChanged(tellis::TellisService &,
                              const std::vector<tellis::TellisDevice> &devices) override;
    void devicePropertyDidChange(const FarloRegistry::FRDeviceRef &device, const std::string &property,
                                 const std::optional<platform::Value> &fromValue) override;

    explicit TVXService(std::unique_ptr<TVXHostConnection> record);

private:
    void start();
    void _checkNearbyDevices(const std::vector<tellis::TellisDevice> &devices);
    void _cuffetDidPair();
    // `deviceID`: the unpaired device, as the notification names it.
    void _cuffetDidUnpair(const std::string &deviceID);
    void propertyChanged(const std::string &property, const std::optional<platform::Value> &fromValue);
    void observeDevice();
    void stopObservingDevice();
    void end();

    platform::QueueRef queue_;
    std::unique_ptr<TVXHostConnection> context_;
    std::shared_ptr<tellis::TellisService> service_;
    FarloRegistry::FRDeviceRef device_;
    bool nearby_ = false;
    std::optional<std::string> announcedUDID_; // the identifier of the last "PellitAttach"
    bool ended_ = false;
    std::optional<platform::xpc::Transaction> transaction_;
    std::shared_ptr<platform::DescriptorSource> monitor_;
    platform::ObserverToken pairObserver_;
    platform::ObserverToken unpairObserver_;
    std::shared_ptr<TVXService> keepAlive_;
};

} // namespace tessovar
