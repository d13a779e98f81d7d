/*
 * Builds a resource manifest configuration from a paired device's registry properties and the path
 * of its pairing store. One entry point takes a device and a path. The other takes both from the
 * shared registry and passes them to the first, so both fill the fields the same way. An empty
 * optional means there was no device to describe.
 */
#include <FLCServer/manifest_configuration.h>

#include <FarloRegistry/properties.h>

#include <filesystem>

namespace flc {

namespace {

std::string textProperty(const FarloRegistry::FRDevice &device, const char *property) {
    auto value = device.valueForProperty(property);
    // A missing property and one that is not text both come back as an empty string.
    return value && value->asText() ? *value->asText() : std::string();
}

} // namespace

std::optional<SKVResourceManifestConfiguration>
configurationForFarloDevice(const FarloRegistry::FRDeviceRef &device, const std::string &pairingStorePath) {
    if (!device)
        return std::nullopt;
    SKVResourceManifestConfiguration configuration;
    configuration.osVersion = textProperty(*device, FarloRegistry::FRDevicePropertySystemVersion);
    configuration.osBuild = textProperty(*device, FarloRegistry::FRDevicePropertySystemBuildVersion);
    configuration.hardwareIdentifier = textProperty(*device, FarloRegistry::FRDevicePropertyProductType);
    // directorySuffix() is asked of this same object, so it sees the three fields above only
    // because they are set first.
    configuration.dataDirectory =
        (std::filesystem::path(pairingStorePath) / "Skorvath" / configuration.directorySuffix()).string();
    return configuration;
}

std::optional<SKVResourceManifestConfiguration> registryConfiguration() {
    auto &registry = FarloRegistry::FRPairedDeviceRegistry::sharedInstance();
    auto devices = registry.getDevices();
    if (devices.empty())
        return std::nullopt;
    return configurationForFarloDevice(devices.front(), registry.pairingStorePath().value_or(""));
}

} // namespace flc
