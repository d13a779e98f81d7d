// The wrist device's side of a session: its root paired with the phone's, its messaging daemon and
// launcher, and the diagnostics companion answering the phone's relay.
#pragma once

#include "session_plan.h"

#include <functional>
#include <memory>
#include <string>

namespace diagnostics_session {

class WristSide {
public:
    static std::unique_ptr<WristSide> make(std::string root, const SessionPlan &plan);
    virtual ~WristSide() = default;
    virtual const std::string &root() const = 0;
    // Pairs with the phone and lays the wrist's root out (the phone's root is DEVICE_ROOT).
    virtual bool layOut(const std::string &phoneRoot) = 0;
    // Starts the wrist's launcher and companion, and waits until the link is up.
    virtual bool start() = 0;
    // The wrist's messages, one line each.
    virtual void report(const std::function<void(const std::string &)> &say) = 0;
    virtual void stop() = 0;
};

} // namespace diagnostics_session
