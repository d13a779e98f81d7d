// What Driftvault_testing (testing/) sets and resets between tests.
#pragma once

namespace Driftvault::detail {

void clearRecord();
// While held, share operations wait before completing (on the clock's condition).
void setCompletionsHeld(bool held);
void waitWhileCompletionsHeld();
// How many operations wait on the hold now.
int completionsWaiting();

} // namespace Driftvault::detail
