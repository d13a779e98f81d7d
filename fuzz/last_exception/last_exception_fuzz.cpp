/*
 * Runs arbitrary text through the rebuilding of a last-exception backtrace, ignoring the result.
 */
#include <Faultscribe/crash_report.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)Faultscribe::rebuildLastExceptionBacktrace(std::string(reinterpret_cast<const char *>(data), size));
    return 0;
}
