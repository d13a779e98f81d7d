#include "wrist_root.h"

namespace diagnostics_session {

std::unique_ptr<WristSide> WristSide::make(std::string, const SessionPlan &) { return nullptr; }

} // namespace diagnostics_session
