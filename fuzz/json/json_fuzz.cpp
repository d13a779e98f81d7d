// Fuzz target for the JSON reader. Whatever the fast reader takes, the stepwise reader must read to
// the same tree, bit for bit, and json::read must answer as the stepwise reader does. Whatever is
// accepted must write back, and the written text must read again and write identically (writing is a
// fixed point after one round).
#include <foundation/json_readers.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace readers = platform::json::readers;
    std::string_view text(reinterpret_cast<const char *>(data), size);
    for (bool fragments : {false, true}) {
        platform::json::ReadOptions options{.allowFragments = fragments,
                                            .maxDepth = size % 7 == 0 ? size_t{8} : size_t{512}};
        auto fast = readers::fast(text, options);
        auto stepwise = readers::stepwise(text, options);
        if (fast && (!stepwise || !readers::identical(*fast, *stepwise)))
            std::abort();
        auto value = platform::json::read(text, options);
        if (value.ok() != stepwise.ok() || (value && !readers::identical(*value, *stepwise)) ||
            (!value && value.error() != stepwise.error()))
            std::abort();
        if (!value)
            continue;
        auto written = platform::json::write(*value, {.pretty = size % 2 == 0});
        if (!written)
            std::abort();
        auto again = platform::json::read(*written, {.allowFragments = true});
        if (!again)
            std::abort();
        auto rewritten = platform::json::write(*again, {.pretty = size % 2 == 0});
        if (!rewritten || *rewritten != *written)
            std::abort();
    }
    return 0;
}
