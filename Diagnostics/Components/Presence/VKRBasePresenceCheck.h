// VKRBasePresenceCheck: one component check of the presence test. It holds the device under test and
// a data dictionary and answers four questions (is the sub-identifier valid, is the component
// present, what is its serial number, reset); a subclass overrides what it needs.
//
// Invariants: `data` is an empty dictionary from the start and null after reset(); a check is used by
// one test at a time (its test's thread), so it keeps no lock of its own unless it says so.
#pragma once

#include <foundation/value.h>

#include <memory>
#include <optional>
#include <string>

namespace Diagnostics {

class VKRDevice;

// The sub-identifier of a run: none, or the predicates' "identifier" (any kind).
using VKRSubIdentifier = std::optional<platform::Value>;

class VKRBasePresenceCheck {
public:
    virtual ~VKRBasePresenceCheck() = default;

    virtual platform::Value checkPresence(const VKRSubIdentifier &identifier);
    // None: no serial (nil); the null value: a serial the device lacks.
    virtual std::optional<platform::Value> serialNumber(const VKRSubIdentifier &identifier);
    virtual bool isValidIdentifier(const VKRSubIdentifier &identifier);
    virtual void reset();

    std::shared_ptr<VKRDevice> device() const { return device_.lock(); }
    void setDevice(std::shared_ptr<VKRDevice> device) { device_ = std::move(device); }
    const platform::Value &data() const { return data_; }
    platform::Value &data() { return data_; }
    void setData(platform::Value data) { data_ = std::move(data); }

private:
    // Weak: the device holds its current test, which holds its checks.
    std::weak_ptr<VKRDevice> device_;
    platform::Value data_ = platform::Value::dictionary();
};

// The identifier as text, when it is text.
std::optional<std::string> VKRIdentifierText(const VKRSubIdentifier &identifier);

} // namespace Diagnostics
