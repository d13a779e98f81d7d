// The map-data configuration that describes the paired wrist device: its system version and build
// and its product type, with its data kept in the pairing's store.
#pragma once

#include <FarloRegistry/registry.h>
#include <Skorvath/manifest.h>

#include <optional>
#include <string>

namespace flc {

// None without a device; a property the device lacks is left empty.
std::optional<SKVResourceManifestConfiguration>
configurationForFarloDevice(const FarloRegistry::FRDeviceRef &device, const std::string &pairingStorePath);

// The configuration of the registry's first device in the registry's pairing store, or none.
std::optional<SKVResourceManifestConfiguration> registryConfiguration();

} // namespace flc
