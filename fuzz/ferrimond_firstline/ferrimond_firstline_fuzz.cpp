// A log's first line. Input: the bytes of a log. Only the bytes before the first newline, and only
// the first 1,024, decide the report type; a type found is the first line's "bug_type" string.
#include <Ferrimond/proxied_device.h>

#include <foundation/json.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const platform::Data bytes(data, data + size);
    auto type = ferrimond::bugTypeOfFirstLine(bytes);
    const size_t limit = std::min<size_t>(size, 1024);
    const auto end = std::find(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(limit), '\n');
    platform::Data line(bytes.begin(), end);
    // What follows the line changes nothing.
    line.push_back('\n');
    line.insert(line.end(), {'{', 'x'});
    if (ferrimond::bugTypeOfFirstLine(line) != type)
        std::abort();
    if (type) {
        auto object = platform::json::read(std::string(bytes.begin(), end));
        if (!object.ok() || (*object)["bug_type"].textOr() != *type)
            std::abort();
    }
    return 0;
}
