// What the root split view hands the login flow it presents: the start-up screens (legal
// agreement 2, sign-in 4) the flow must show. The login flow's controller answers it.
#pragma once

#include <cstdint>

class PLRPendingStartupUIReceiver {
public:
    virtual ~PLRPendingStartupUIReceiver() = default;
    virtual void setPendingUI(uint64_t flags) = 0;
};
