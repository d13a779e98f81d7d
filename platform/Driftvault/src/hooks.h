// What Driftvault_testing (testing/) resets between tests.
#pragma once

namespace Driftvault::detail {

void clearRecord();

} // namespace Driftvault::detail
