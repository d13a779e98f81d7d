// The current device's facts: model name, operating-system version text and the per-vendor
// identifier. Tests set each value; unset values are the platform's own.
//
// Invariant: the per-vendor identifier is drawn once per process unless a test sets one; every
// reading and setting is thread-safe.
#pragma once

#include <foundation/uuid.h>

#include <optional>
#include <string>

namespace Panelry {

class Device {
public:
    static Device &current();

    // The model name ("Phone" unless set).
    std::string model() const;
    // The operating-system version text ("9.3" unless set).
    std::string systemVersion() const;
    // None only when a test says the identifier is not available.
    std::optional<platform::UUID> identifierForVendor() const;

    // Tests: nullopt restores the default.
    void setModel(std::optional<std::string> model);
    void setSystemVersion(std::optional<std::string> version);
    // Tests: an identifier, or (with `available` false) none at all; reset() restores the process's own.
    void setIdentifierForVendor(std::optional<platform::UUID> identifier, bool available = true);
    void reset();

private:
    Device() = default;
};

} // namespace Panelry
