/*
 * Turns each seam into an edit of the shared controls, which the service reads on its next attach
 * or deletion. failSessions() stores nothing and calls the attached sessions directly.
 */
#include <bluetooth/devices.h>
#include <bluetooth/testing.h>

#include "controls.h"

#include <testing/seams.h>

namespace bluetooth::testkit {

using detail::changeControls;
using detail::Controls;

void reset() {
    changeControls([](Controls &c) { c = Controls{}; });
}

bool registerSeams() {
    // The static local registers the reset once, however often this is called.
    static const bool registered = [] {
        testing_support::seams::registerReset("bluetooth", &reset);
        return true;
    }();
    return registered;
}

void delaySession(platform::Duration delay) {
    changeControls([&](Controls &c) { c.attachDelay = delay; });
}
void withholdSession(bool withhold) {
    changeControls([&](Controls &c) { c.withholdAttach = withhold; });
}
void failAttach(int code) {
    changeControls([&](Controls &c) { c.attachFailure = code; });
}
void failDeletes(bool fail) {
    changeControls([&](Controls &c) { c.deletesFail = fail; });
}
std::vector<std::string> deletions() { return detail::controls().deletions; }

void failSessions(int code) {
    detail::eachSession([code](Session session, const platform::QueueRef &queue,
                               const SessionCallbacks &callbacks, void *context) {
        // Waiting here is what delivers the failure before the return; from the session's own
        // queue the wait could never end. The session stays attached afterwards.
        queue->sync([session, code, callbacks, context] {
            if (callbacks.sessionEvent)
                callbacks.sessionEvent(session, kSessionFailed, code, context);
        });
    });
}

} // namespace bluetooth::testkit
