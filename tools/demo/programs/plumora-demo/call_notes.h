// Short notes on the stand-ins' calls for the transcript: what was asked and what came back, with
// every ticket, token and cookie masked and the password never shown.
#pragma once

#include <testing/portal/portal_standin.h>
#include <testing/signon/standin.h>

#include <string>

std::string portalCallNote(const testing_portal::Call &call);
std::string signonCallNote(const testing_signon::SignonCall &call);
