// The device root's test seam (foundation/testing.h): openat2 refused as an old kernel refuses it,
// so the paths a kernel without it takes can be tested on any kernel.
#pragma once

namespace platform::device::detail {

bool openat2Refused();
void setOpenat2Refused(bool refused);

} // namespace platform::device::detail
