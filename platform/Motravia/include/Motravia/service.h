// The car-pairing service "com.corvane.motravia.service": its interface `MVKMotraviaService`, its
// error domain and the client in-car processes use.
//
// Invariants:
// - Every argument and reply value is a keyed archive of one expected class: a set or an
//   `MVKVehicle` (with its UUID), data, text or a number; anything else is refused before the service
//   sees it.
// - Only clients holding "com.corvane.private.motravia" as boolean true are served.
// - A client call waits for its one reply; a call the service cannot answer (refused, ended)
//   answers none.
#pragma once

#include <Motravia/vehicle.h>

#include <xpc/interface.h>

#include <foundation/error.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Motravia {

inline constexpr const char *kMVKMotraviaServiceName = "com.corvane.motravia.service";
inline constexpr const char *kMVKMotraviaEntitlement = "com.corvane.private.motravia";
inline constexpr const char *kMVKMotraviaErrorDomain = "com.corvane.motravia";
inline constexpr int64_t kMVKErrorRestricted = 1;
inline constexpr int64_t kMVKErrorSaveFailed = 2;
inline constexpr int64_t kMVKErrorNoAccessory = 3;
// Posted on the distributed centre whenever stored cars change.
inline constexpr const char *MVKPairedVehiclesDidChangeNotification =
    "MVKPairedVehiclesDidChangeNotification";
// System-wide: a car came into or left the car over Bluetooth or Wi-Fi.
inline constexpr const char *kMVKInCarNotification = "com.corvane.motrel.in-car";

// Keys of the Wi-Fi credentials dictionary.
inline constexpr const char *kMVKCredentialsSSID = "SSID_STR";
inline constexpr const char *kMVKCredentialsBSSID = "BSSID";
inline constexpr const char *kMVKCredentialsPassword = "password";
inline constexpr const char *kMVKCredentialsChannel = "CHANNEL";
inline constexpr const char *kMVKCredentialsSecurityType = "securityType";

platform::xpc::InterfaceRef MVKMotraviaServiceInterface();

// Archive kinds of the interface, for the service's side.
platform::xpc::ArgumentKind MVKVehicleKind();
platform::xpc::ArgumentKind MVKVehicleSetKind();
platform::xpc::ArgumentKind MVKTextKind();
platform::xpc::ArgumentKind MVKDataKind();
platform::xpc::ArgumentKind MVKNumberKind();
platform::xpc::ArgumentKind MVKErrorKind();
platform::xpc::ArgumentKind MVKCredentialsKind();

// What one call answered: its values (without the error) and the error, when any.
struct MVKReply {
    std::vector<platform::Value> values;
    std::optional<platform::Error> error;

    bool flag(size_t index = 0) const;
    std::optional<std::string> text(size_t index) const;
};

class MVKMotraviaServiceClient {
public:
    MVKMotraviaServiceClient();
    ~MVKMotraviaServiceClient();
    MVKMotraviaServiceClient(const MVKMotraviaServiceClient &) = delete;
    MVKMotraviaServiceClient &operator=(const MVKMotraviaServiceClient &) = delete;

    std::optional<MVKReply> saveVehicle(const MVKVehicle &vehicle);
    std::optional<MVKReply> removeVehicle(const MVKVehicle &vehicle);
    std::optional<MVKReply> fetchAllVehicles();
    std::optional<MVKReply> handleDidConnectBluetoothAddress(const std::string &address);
    std::optional<MVKReply> handleDidDisconnectBluetoothAddress(const std::string &address);
    std::optional<MVKReply> isBluetoothInCar();
    std::optional<MVKReply> saveWiFiCredentials(uint32_t connectionIdentifier,
                                                const platform::Value &credentials);
    std::optional<MVKReply> allowsConnectionsForWiFiUUID(const std::string &uuid);
    std::optional<MVKReply> isPairedWithCertificateSerial(const platform::Data &serial);

    // The cars of a fetch reply.
    static std::vector<MVKVehicle> vehicles(const MVKReply &reply);

    // Any operation by name with its arguments as given (tests and the fuzzer's peers).
    std::optional<MVKReply> call(const std::string &operation, platform::xpc::Arguments arguments);

private:
    platform::xpc::InterfaceConnectionRef connection_;
};

} // namespace Motravia
