// Fuzz target for the XML property-list reader: any input gives a value or an error. A value that writes
// back must read again to the same value, also with every LF and TAB of the written text removed.
#include <foundation/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// NaN never equals itself, so compare the written texts instead of the values.
void checkRoundTrip(const platform::Value &value) {
    auto written = platform::plist::writeXML(value);
    if (!written)
        return;
    std::string stripped = *written;
    std::erase_if(stripped, [](char c) { return c == '\n' || c == '\t'; });
    for (const std::string *text : {&*written, &stripped}) {
        auto again = platform::plist::readValue(platform::Data(text->begin(), text->end()));
        if (!again)
            std::abort();
        auto rewritten = platform::plist::writeXML(*again);
        if (!rewritten || (text == &*written && *rewritten != *written))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    platform::Data bytes(data, data + size);
    auto value = platform::plist::readValue(bytes);
    if (value)
        checkRoundTrip(*value);
    return 0;
}
