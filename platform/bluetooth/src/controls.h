// Process-wide controls the tests' seams set and the session service consults (see bluetooth/testing.h).
#pragma once

#include <bluetooth/session.h>

#include <foundation/clock.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bluetooth::detail {

struct Controls {
    platform::Duration attachDelay{};
    bool withholdAttach = false;
    int attachFailure = 0;
    bool deletesFail = false;
    std::vector<std::string> deletions;
};

// A copy of the controls as they are now; `change` edits them under their lock.
Controls controls();
void changeControls(const std::function<void(Controls &)> &change);

// Every attached session's event callback, for failure events (defined with the sessions).
void eachSession(
    const std::function<void(Session, const platform::QueueRef &, const SessionCallbacks &, void *)> &visit);

} // namespace bluetooth::detail
