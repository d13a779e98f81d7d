// A process assertion keeps another application running: granted for an installed application
// unless gantreyd denies it, until invalidated (or dropped, or its process ends).
//
// Invariants: the handler runs once, on the service's queue, with whether the assertion was
// granted; an assertion invalidated before gantreyd answered is let go as soon as it answers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Durnip {

class DRPProcessAssertion {
public:
    using Handler = std::function<void(bool granted)>;

    DRPProcessAssertion(std::string bundleIdentifier, int64_t flags, int64_t reason, std::string name,
                        Handler handler);
    ~DRPProcessAssertion(); // invalidates
    DRPProcessAssertion(const DRPProcessAssertion &) = delete;
    DRPProcessAssertion &operator=(const DRPProcessAssertion &) = delete;

    void invalidate();
    bool isValid() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace Durnip
