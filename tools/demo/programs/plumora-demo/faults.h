// "--fault <call>": a stand-in refuses every request of one call, so a test can watch the road stop
// at the step that waits for it. Calls are named in lower case with dashes: the portal's routes
// ("login-with-ds", "save-answers", "mark-complete", "filer-token", "submit", ...) and the sign-on
// service's endpoints ("authenticate", "validate").
#pragma once

#include <testing/portal/portal_standin.h>
#include <testing/signon/standin.h>

#include <string>
#include <vector>

// Every call name that --fault takes.
std::vector<std::string> faultableCalls();
// Makes the stand-in that answers `call` refuse it (status 503); false for an unknown name.
bool refuseCall(const std::string &call, testing_portal::PortalStandin &portal,
                testing_signon::Standin &signon);
