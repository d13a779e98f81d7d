// The first line of a log and its "bug_type".
#include <Ferrimond/proxied_device.h>

#include <foundation/json.h>

#include <algorithm>

namespace ferrimond {

// Takes the text before the first newline, within the first 1024 bytes, parses it as a JSON object
// and returns its "bug_type"; a failure gives nullopt and, if `why` is set, a reason such as
// "missing" or "no-type".
std::optional<std::string> bugTypeOfFirstLine(const platform::Data &bytes, std::string *why) {
    const size_t limit = std::min<size_t>(bytes.size(), 1024);
    // An object that runs past the limit is cut there and fails as "bad:".
    auto end = std::find(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(limit), '\n');
    std::string line(bytes.begin(), end);
    auto fail = [&](const std::string &reason) -> std::optional<std::string> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (line.empty())
        return fail("missing");
    auto object = platform::json::read(line);
    if (!object.ok())
        return fail("bad:" + object.error().description());
    if (!object->isDictionary())
        return fail("bad:not an object");
    const auto *type = (*object)["bug_type"].asText();
    if (!type)
        return fail("no-type");
    return *type;
}

} // namespace ferrimond
