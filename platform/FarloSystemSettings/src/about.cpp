/*
 * Asks the paired device for its battery and storage facts, and builds this device's own answer to
 * the same question. A request goes out through the messaging control channel, and its reply
 * becomes either a dictionary or an error for the completion. The answering side collects the
 * facts under the same keys and leaves out any it cannot get, so a reader has to expect missing
 * keys.
 */
#include <FarloSystemSettings/about.h>

#include <Tellis/client_transport.h>
#include <Tellis/constants.h>

#include <Tessivo/device_property.h>

#include <dispatch/queue.h>
#include <foundation/device_root.h>

#include <sys/statvfs.h>

namespace FarloSystemSettings {

using namespace platform;

void FSSManager::getAboutInfo(Completion completion) {
    xpc::Message request;
    request.setString("op", "about");
    tellis::controlRequest(std::move(request), Queue::global(), [completion](Result<Value> reply) {
        if (!reply.ok())
            return completion(std::nullopt, reply.error());
        const Value &info = (*reply)["about"];
        if (!info.isDictionary())
            return completion(std::nullopt, Error::make(tellis::TellisErrorDomain, tellis::TellisErrorRefused,
                                                        "the paired device's settings gave no answer"));
        completion(info, std::nullopt);
    });
}

Value aboutInfoOfThisDevice() {
    Value info = Value::dictionary();
    if (auto charging = Tessivo::deviceProperty("BatteryIsCharging"))
        info.set(kFSSAboutBatteryIsChargingKey, *charging);
    if (auto capacity = Tessivo::deviceProperty("BatteryCurrentCapacity"))
        info.set(kFSSAboutBatteryCurrentCapacityKey, *capacity);
    struct statvfs volume {};
    // Blocks open to ordinary users times the fragment size, multiplied in 64 bits: 1000 blocks of
    // 4096 bytes give 4096000.
    if (auto host = device::hostPath("/private/var"); host.ok() && ::statvfs(host->c_str(), &volume) == 0)
        info.set(kFSSUsageAvailableStorageKey,
                 Value::unsignedInteger(static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize));
    return info;
}

} // namespace FarloSystemSettings
