// Where an application's data container lies, as this device's application registry says.
#pragma once

#include <optional>
#include <string>

namespace FarloPreferencesSync {

// The device path of the application's data container, or none for an unknown application.
std::optional<std::string> dataContainerOf(const std::string &applicationIdentifier);

} // namespace FarloPreferencesSync
