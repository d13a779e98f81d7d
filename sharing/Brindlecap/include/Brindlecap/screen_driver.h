// Driving the sharing screen in place of a person, for a host's demo or process test: requests over
// the Unix socket named by PANELRY_DRIVER_SOCKET (a device path), one JSON object per line each way,
// the wire of Panelry/remote_driver.h, so Panelry's RemoteDriverClient drives it:
//   {"op": "dump"}                          the screen as text (describeScreen)
//   {"op": "tap", "title": t}               a bar button, the header button, a row, or "Copy Link"
//   {"op": "alert", "title": t}             the shown alert's action
//   {"op": "activity", "title": t}          chooses "Mail", "Message"... of the presented sheet; the
//                                           reply's text is what its composer was given
//   {"op": "waitFor", "text": t, "timeout": s, "gone": b}
// Replies {"ok": true, "text": ...} or {"ok": false, "error": "..."}.
//
// Invariants: every request but the wait runs on the main queue against the root made last; the wait
// looks there between 20 ms waits of the platform clock. A line over 64 KiB is answered with an
// error and ends the connection; one that is not a JSON object is answered with an error. Nothing
// beyond these operations is ever run.
#pragma once

#include <Brindlecap/share_overview_controller.h>

#include <Panelry/remote_driver.h>
#include <foundation/value.h>

#include <memory>
#include <string>

namespace Brindlecap {

// What the screen shows, one fact a line.
std::string describeScreen(const _UIShareOverviewController &screen);

// One request against the current root; call on the main thread.
platform::Value handleScreenRequest(const platform::Value &request);

// Serves the requests on the socket the environment names (Panelry's driver server with this
// screen's answers); nothing when none is named or it cannot be served (a log line says why).
std::unique_ptr<Panelry::RemoteDriverServer> serveScreenDriverFromEnvironment();

} // namespace Brindlecap
