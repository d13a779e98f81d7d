/*
 * Reads and writes one key at a time in a preference domain, so several switches can share a file.
 */
#include <ExtensionsCommon/preference_switch.h>

#include <foundation/preferences.h>

namespace prefs = platform::preferences;

std::optional<platform::Value> SDQPreferenceSwitch::value(std::string_view key) const {
    prefs::synchronize(domain_);
    return prefs::copyValue(key, domain_);
}

// A missing key and a value with no boolean reading, such as a dictionary, both count as off.
bool SDQPreferenceSwitch::isOn(std::string_view key) const {
    auto stored = value(key);
    return stored && prefs::readBoolean(*stored).value_or(false);
}

void SDQPreferenceSwitch::set(std::string_view key, platform::Value value) const {
    (void)prefs::setValue(key, std::move(value), domain_);
    prefs::synchronize(domain_);
}
