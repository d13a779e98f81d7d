/*
 * Parses arbitrary text as a trace-code table, then looks up each code the table lists and one
 * fixed code.
 */
#include <Faultscribe/trace_codes.h>

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto table = Faultscribe::TraceCodes::parse(std::string_view(reinterpret_cast<const char *>(data), size));
    for (const auto &entry : table.codes())
        (void)table.name(entry.code);
    (void)table.name(0x01400000);
    return 0;
}
