// What the assertion seams of foundation_testing set.
#pragma once

namespace platform::assertion::detail {

void setRecordOnly(bool on);
void clearRecord();

} // namespace platform::assertion::detail
