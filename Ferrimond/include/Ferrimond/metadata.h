// SRXMetadata: the facts both ends ask about the device they run on. Every value but the two test
// groups is worked out at its first request and kept for the object's life; the test groups are read
// from "com.corvane.da" on every request.
#pragma once

#include <foundation/value.h>

#include <mutex>
#include <optional>
#include <string>

namespace ferrimond {

class SRXMetadata {
public:
    SRXMetadata() = default;

    bool isInternalInstall();
    std::string machineConfig();
    // "<product name> <product version> (<build>)", "???" for each missing piece.
    std::string osVersion();
    std::optional<std::string> osBuild();
    std::optional<std::string> faultledgerKey();
    std::optional<std::string> systemId(); // internal installs only
    std::optional<std::string> kovDeviceIdentifier();
    std::optional<std::string> uiCountryCode();
    std::optional<std::string> automatedDeviceGroup();
    std::optional<std::string> experimentGroup();

    // The value the command-line key names ("faultledgerKey", "osVersion", ...); `known` false for a
    // key that names none.
    std::optional<std::string> valueForKey(const std::string &key, bool *known);

    // The server-version dictionary of the system, else its system-version one.
    static platform::Value versionDictionary();
    // The country of the current locale ("en_US" -> "US"), none when it has none.
    static std::optional<std::string> localeCountryCode();

private:
    std::mutex mutex_;
    std::optional<bool> internal_;
    std::optional<std::string> machine_;
    std::optional<std::string> osVersion_;
    std::optional<std::optional<std::string>> osBuild_;
    std::optional<std::optional<std::string>> faultledgerKey_;
    std::optional<std::optional<std::string>> systemId_;
    std::optional<std::optional<std::string>> country_;
};

} // namespace ferrimond
