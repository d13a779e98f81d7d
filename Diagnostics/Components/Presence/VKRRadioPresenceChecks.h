// The Wi-Fi, baseband and secure-element checks, the fingerprint sensor's (a baseband check by
// descent that overrides both answers), and the two registry tests that reuse them: 2532 (the Wi-Fi
// device count) and 3746 (the secure element's status).
#pragma once

#include "VKRBasePresenceCheck.h"
#include "VKRPresenceError.h"

#include <VKRTestOperation.h>

#include <hardware/radios.h>

#include <dispatch/semaphore.h>
#include <foundation/clock.h>

#include <memory>
#include <mutex>
#include <optional>

namespace Diagnostics {

class VKRWiFiPresenceCheck : public VKRBasePresenceCheck {
public:
    // The devices the Wi-Fi manager knows, -1 when no client can be made.
    int64_t wifiDeviceCount();
    platform::Value checkPresence(const VKRSubIdentifier &identifier) override;
    std::optional<platform::Value> serialNumber(const VKRSubIdentifier &identifier) override;
};

class VKRBasebandPresenceCheck : public VKRBasePresenceCheck {
public:
    platform::Value checkPresence(const VKRSubIdentifier &identifier) override;
    std::optional<platform::Value> serialNumber(const VKRSubIdentifier &identifier) override;
};

class VKRPrintelPresenceCheck : public VKRBasebandPresenceCheck {
public:
    platform::Value checkPresence(const VKRSubIdentifier &identifier) override;
    std::optional<platform::Value> serialNumber(const VKRSubIdentifier &identifier) override;
};

// Talks to the NFC framework for one check or serial request.
class VKRQuarnbyPresenceCheckHelper {
public:
    VKRQuarnbyPresenceCheckHelper();
    bool pingQuarnby(VKRErrorSlot *error);
    bool pingBexhaven(VKRErrorSlot *error);
    std::optional<platform::Value::Dictionary> serverRegistrationInfo(double timeout, VKRErrorSlot *error);
    bool startCardEmulationWithTimeout(double timeout, VKRErrorSlot *error);
    bool stopCardEmulationWithTimeout(double timeout, VKRErrorSlot *error);
    std::optional<std::string> serialNumber();
    void cardEmulationIsSuspended(bool suspended);
    bool frameworkLoaded() const { return cardEmulation_ != nullptr; }

private:
    std::mutex mutex_;
    std::shared_ptr<hardware::nfc::CardEmulation> cardEmulation_;
    std::shared_ptr<platform::Semaphore> semaphore_;
    std::atomic<bool> cardEmulationSuspended_{false};
};

class VKRQuarnbyPresenceCheck : public VKRBasePresenceCheck {
public:
    bool isInIORegistry();
    platform::Value checkPresence(const VKRSubIdentifier &identifier) override;
    std::optional<platform::Value> serialNumber(const VKRSubIdentifier &identifier) override;
};

class VKRWiFiPresenceTest : public VKRTestOperation {
public:
    std::string className() const override { return "VKRWiFiPresenceTest"; }
    void main() override;
};

class VKRQuarnbyTest : public VKRTestOperation {
public:
    std::string className() const override { return "VKRQuarnbyTest"; }
    void main() override;
};

} // namespace Diagnostics
