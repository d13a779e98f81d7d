// Rich text from anywhere (a resource a build may replace): the reader either refuses it or gives
// runs that cover valid UTF-8 text exactly.
#include <foundation/attributed_text.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto text = platform::AttributedText::fromRTF(platform::Data(data, data + size));
    if (!text.ok())
        return 0;
    if (!platform::isValidUTF8(text->string()))
        std::abort();
    size_t covered = 0;
    for (const auto &run : text->runs()) {
        if (run.range.location != covered || run.range.length == 0)
            std::abort();
        covered += run.range.length;
    }
    if (covered != text->length())
        std::abort();
    return 0;
}
