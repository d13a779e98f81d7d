// KTraceUtil: takes the kernel's event trace as a raw trace image (ktrace_image.h) kept as Base64
// text, for a stack-snapshot report's "ktrace:" section.
//
// Invariants: a capture never raises; a failure leaves empty text, "KERN_KDREADTR Failed" or
// "Encode failed". Tracing is switched on again when it was on before the capture; background
// tracing is left off. The text sits under a mutex, so a capture abandoned by its report's time
// limit may finish while the report reads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace Faultscribe {

inline constexpr size_t kTraceMapRoom = 1000;
inline constexpr int kBackgroundTraceValue = 25000;

class KTraceUtil {
public:
    void captureBase64Trace();
    std::string base64String() const;
    uint32_t eventCount() const;

private:
    mutable std::mutex mutex_;
    std::string base64_;
    uint32_t eventCount_ = 0;
};

// Whether the device carries hang tracing for internal use (device property
// "CarryDeviceWithStallmonEnabled").
bool isCarryDeviceWithStallmonEnabled();

} // namespace Faultscribe
