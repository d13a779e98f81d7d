// What the test seams of Helmkit_testing (testing/) set on gzip: a failure of the next member once a
// given number of its bytes are written. Off unless a test sets it.
#pragma once

#include <cstddef>

namespace Helmkit::detail {

struct GzipFailure {
    int error = 0;
    size_t atByte = 0; // 0: none
};

// Arms the failure for the next member (0, 0: disarms it).
void armGzipFailure(GzipFailure failure);
// The armed failure, disarmed as it is taken: each arming fails one member.
GzipFailure takeGzipFailure();

} // namespace Helmkit::detail
