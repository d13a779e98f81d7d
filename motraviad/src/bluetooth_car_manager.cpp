// The session, the device lists and the pairing agent.
#include <motraviad/bluetooth_car_manager.h>

#include <Motravia/resources.h>

namespace motraviad {

using Handle = MVKBluetoothClient::Handle;

void MVKBluetoothSessionContext::setSession(Handle session) {
    std::lock_guard lock(mutex_);
    session_ = session;
    semaphore_.signal();
}

void MVKBluetoothSessionContext::waitOnSession() {
    platform::Semaphore semaphore;
    {
        std::lock_guard lock(mutex_);
        if (session_)
            return;
        semaphore = semaphore_;
    }
    semaphore.wait(platform::seconds(20));
}

void MVKBluetoothSessionContext::invalidate() {
    std::optional<Handle> session;
    platform::Semaphore old;
    {
        std::lock_guard lock(mutex_);
        session = session_;
        session_.reset();
        old = semaphore_;
        semaphore_ = platform::Semaphore(0);
    }
    if (session)
        client_->detachSession(*session);
    old.signal();
}

std::optional<Handle> MVKBluetoothSessionContext::session() const {
    std::lock_guard lock(mutex_);
    return session_;
}

MVKBluetoothClientCarManager::MVKBluetoothClientCarManager(std::shared_ptr<MVKBluetoothClient> client)
    : client_(std::move(client)), sessionContext_(std::make_shared<MVKBluetoothSessionContext>(client_)) {}

void MVKBluetoothClientCarManager::performSessionBlock(
    const std::function<void(MVKBluetoothSessionContext &)> &block) {
    if (!sessionContext_->session()) {
        std::weak_ptr<MVKBluetoothSessionContext> weak = sessionContext_;
        const int32_t error =
            client_->attachSession("com.corvane.motravia", sessionQueue_,
                                   [weak](Handle session, MVKBluetoothClient::SessionEvent event, int32_t) {
                                       auto context = weak.lock();
                                       if (!context)
                                           return;
                                       if (event == MVKBluetoothClient::SessionEvent::Attached) {
                                           Motravia::MVKLog("BT session attached");
                                           context->setSession(session);
                                       } else {
                                           Motravia::MVKLog("BT session failure callback " +
                                                            std::to_string(static_cast<int>(event)));
                                           context->invalidate();
                                       }
                                   });
        if (error != 0)
            Motravia::MVKLog("Failed to create BT session: " + std::to_string(error));
        else
            sessionContext_->waitOnSession();
    }
    block(*sessionContext_);
}

std::optional<std::string> MVKBluetoothClientCarManager::addressForDevice(Handle device) {
    char buffer[256] = {};
    if (!client_->addressString(device, buffer, sizeof buffer))
        return std::nullopt;
    buffer[sizeof buffer - 1] = '\0';
    return std::string(buffer);
}

bool MVKBluetoothClientCarManager::deviceSupportsMotrel(std::optional<Handle> device) {
    if (!device)
        return false;
    auto services = client_->supportedServices(*device);
    return services && (*services & kMVKMotrelServiceBit) != 0;
}

std::set<std::string> MVKBluetoothClientCarManager::connectedCarBluetoothAddresses() {
    std::set<std::string> addresses;
    performSessionBlock([&](MVKBluetoothSessionContext &context) {
        auto session = context.session();
        if (!session)
            return;
        auto local = client_->defaultLocalDevice(*session);
        if (!local)
            return;
        for (Handle device : client_->connectedDevices(*local, kMVKMaximumDevices))
            if (deviceSupportsMotrel(device))
                if (auto address = addressForDevice(device))
                    addresses.insert(*address);
    });
    return addresses;
}

bool MVKBluetoothClientCarManager::unpairWithBluetoothAddress(const std::string &address) {
    bool deleted = false;
    performSessionBlock([&](MVKBluetoothSessionContext &context) {
        auto session = context.session();
        if (!session)
            return;
        auto local = client_->defaultLocalDevice(*session);
        if (!local)
            return;
        std::optional<Handle> found;
        for (Handle device : client_->pairedDevices(*local, kMVKMaximumDevices))
            if (addressForDevice(device) == address) {
                found = device;
                break;
            }
        if (!found)
            return;
        Handle agent = 0;
        const int32_t created = client_->createPairingAgent(*session, &agent);
        if (created != 0) {
            Motravia::MVKLog("Failed to create BT pairing agent: " + std::to_string(created));
            return;
        }
        const int32_t error = client_->deletePairedDevice(agent, *found);
        client_->destroyPairingAgent(agent);
        if (error != 0) {
            Motravia::MVKLog("Failed to delete paired device " + address + ", error " +
                             std::to_string(error));
            return;
        }
        deleted = true;
    });
    return deleted;
}

} // namespace motraviad
