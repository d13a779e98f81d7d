// The power source's registry entry, read from its fact file on every call.
#include <Tessivo/power_source.h>

#include <Tessivo/fact_file.h>

namespace Tessivo {

std::optional<platform::Value::Dictionary> powerSourceProperties() { return readFactFile(kPowerSourcePath); }

std::optional<platform::Value::Dictionary> builtInPowerSource() {
    auto entries = powerSourceProperties();
    if (!entries)
        return std::nullopt;
    auto builtIn = entries->find(kPowerSourceBuiltInKey);
    // The kind is checked before the value, so an integer 1 does not count as true. A missing,
    // false or mistyped "built-in" gives none, though the entry itself was read.
    if (builtIn == entries->end() || !builtIn->second.isBoolean() || builtIn->second.asBool() != true)
        return std::nullopt;
    return entries;
}

// None stands for a missing file, a malformed one and an absent key alike.
std::optional<platform::Value> powerSourceProperty(std::string_view key) {
    auto entries = powerSourceProperties();
    if (!entries)
        return std::nullopt;
    auto it = entries->find(key);
    if (it == entries->end())
        return std::nullopt;
    return it->second;
}

} // namespace Tessivo
