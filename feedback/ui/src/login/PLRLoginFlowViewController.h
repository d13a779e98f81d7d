// The login flow: the modal stack the root split view presents when the start-up login needs the
// participant. It shows the legal agreement first when one is pending, keeps the sign-in screen (its
// root) while a sign-in is pending, and unwinds to the root once nothing is.
#pragma once

#include "common/PLRPendingStartupUI.h"

#include <Panelry/containers.h>

#include <atomic>
#include <cstdint>
#include <string>

class PLRLoginFlowViewController : public Panelry::NavigationController, public PLRPendingStartupUIReceiver {
public:
    std::string className() const override { return "PLRLoginFlowViewController"; }

    // PLRStartupUIFlags: legal agreement 2, sign-in 4. Set by the root before the flow appears.
    uint64_t pendingUI() const { return pendingUI_.load(); }
    void setPendingUI(uint64_t flags) override { pendingUI_.store(flags); }
    // Portrait and portrait upside down.
    unsigned supportedInterfaceOrientations() const { return 6; }

    // Runs when the flow is first presented and again whenever a screen presented over it goes away.
    void viewDidAppear(bool animated) override;

private:
    // Shows the agreement, unwinds, or stays, by the pending flags.
    void continueFlow();

    std::atomic<uint64_t> pendingUI_{0};
};
