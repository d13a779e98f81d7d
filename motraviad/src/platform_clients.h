// The car managers' client interfaces served by the platform's Bluetooth and Wi-Fi libraries.
#pragma once

#include <motraviad/bluetooth_car_manager.h>
#include <motraviad/wifi_car_manager.h>

#include <memory>

namespace motraviad {

std::shared_ptr<MVKBluetoothClient> makePlatformBluetoothClient();
std::shared_ptr<MVKWiFiClient> makePlatformWiFiClient();

} // namespace motraviad
