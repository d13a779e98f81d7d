#include <Tessivo/device_property.h>

#include <foundation/files.h>
#include <foundation/plist.h>

namespace Tessivo {

std::optional<platform::Value> deviceProperty(std::string_view key) {
    auto bytes = platform::files::readFile(kDevicePropertiesPath);
    if (!bytes)
        return std::nullopt;
    auto list = platform::plist::readValue(*bytes);
    if (!list)
        return std::nullopt;
    const platform::Value *value = list->find(key);
    if (value == nullptr)
        return std::nullopt;
    return *value;
}

} // namespace Tessivo
