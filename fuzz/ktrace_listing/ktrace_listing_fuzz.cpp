/*
 * Lists arbitrary bytes as a trace image against a small fixed code table; an odd last byte turns
 * on verbose output.
 */
#include <Faultscribe/ktrace_listing.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const auto codes =
        Faultscribe::TraceCodes::parse("0x01000004 Call\n0x03010090 Lookup\n0x01400000 Switch\n");
    Faultscribe::ListingOptions options;
    options.verbose = size && (data[size - 1] & 1);
    uint32_t count = 0;
    (void)Faultscribe::listTraceImage(data, size, codes, options, &count);
    return 0;
}
