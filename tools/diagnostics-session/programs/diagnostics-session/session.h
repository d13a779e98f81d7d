// One run of a session plan (see main.cpp): true when every step came out as it should.
#pragma once

#include "session_plan.h"

namespace diagnostics_session {

bool runSession(const SessionPlan &plan);

} // namespace diagnostics_session
