// The main road of the feedback application, step by step, each step printed as it ends: sign in
// through the sign-on library, log in to the portal with the ticket, mirror the projects, open a bug
// form, start a report and send its answers.
#pragma once

#include <testing/portal/portal_standin.h>
#include <testing/signon/standin.h>

// Runs the road against the two stand-ins (whose settings are already in the device root); false
// after the first step that fails, with its reason printed.
bool runMainRoad(testing_signon::Standin &signon, testing_portal::PortalStandin &portal);
