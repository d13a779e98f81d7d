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
#include <vector>

namespace Faultscribe {

inline constexpr size_t kTraceMapRoom = 1000;
inline constexpr int kBackgroundTraceValue = 25000;

class KTraceUtil {
public:
    // Timestamp ticks per microsecond: the frequency (Hz) ÷ 1,000,000, or for 0 the platform's
    // time base (1,000 × denominator ÷ numerator).
    explicit KTraceUtil(double frequency = 0.0);

    void captureBase64Trace();
    std::string base64String() const;
    void setBase64String(std::string text);
    uint32_t eventCount() const;
    bool verbose() const { return verbose_; }
    // Verbose captures also write their map and image to "/var/tmp/Faultscribe" (private, 0600).
    void setVerbose(bool on) { verbose_ = on; }
    double divisor() const { return divisor_; }

    // Decodes the text and writes the raw image to the device path; false when the write failed.
    bool writeRawToFile(const std::string &devicePath) const;
    // Decodes the text and lists its events with names from the codes file (ktrace_listing.h).
    std::string symbolicatedStringFromCodesFile(const std::string &codesPath);

private:
    // The decoded text, cut where decoding stopped (logged as the readers do).
    std::vector<uint8_t> decoded(const char *failure) const;

    mutable std::mutex mutex_;
    std::string base64_;
    uint32_t eventCount_ = 0;
    double divisor_;
    bool verbose_ = false;
};

// Whether the device carries hang tracing for internal use (device property
// "CarryDeviceWithStallmonEnabled").
bool isCarryDeviceWithStallmonEnabled();

} // namespace Faultscribe
