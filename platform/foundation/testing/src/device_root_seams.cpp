// The device root's seam (see foundation/testing.h).
#include <foundation/testing.h>

#include "device_root_seams.h"

namespace platform::device::testkit {

void refuseOpenat2(bool refused) { detail::setOpenat2Refused(refused); }

} // namespace platform::device::testkit
