// The process-wide availability flag, which tests start afresh.
#pragma once

namespace motraviad::availability {

// Forgets the flag (read again at the next question) and the first-unlock registration.
void reset();

} // namespace motraviad::availability
