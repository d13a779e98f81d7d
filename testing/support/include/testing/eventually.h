// eventually: for a test waiting on another process, which no clock of the test moves. The
// predicate is asked again and again without moving time, for a minute of real time at most
// however loaded the machine.
#pragma once

#include <functional>

namespace testing_support {

bool eventually(const std::function<bool()> &predicate);

} // namespace testing_support
