// A build of the crash-report support library without its report writer, as an older device
// carries it: the library opens, the writer is not there.
#include <cstdint>

extern "C" uint32_t FaultledgerSupportVersion() { return 1; }
