// Filling a localized format.
#include <AXCommon/format.h>

#include <axrt/services.h>

#include <string>
#include <vector>

namespace axcommon {

// Fills %@, the integer specifiers and %% in a localized format, taking arguments from left to
// right; a format that holds no string gives nil.
axrt::Value formatString(const axrt::Value &format, std::initializer_list<axrt::Value> arguments) {
    const std::string *text = format.string();
    if (!text)
        return {};
    std::vector<axrt::Value> args(arguments);
    size_t next = 0;
    // Past the last argument this gives nil, so "Moving %@" with no arguments becomes "Moving "
    // instead of reading out of range.
    auto take = [&]() -> axrt::Value { return next < args.size() ? args[next++] : axrt::Value(); };
    std::string out;
    for (size_t i = 0; i < text->size(); ++i) {
        char ch = (*text)[i];
        if (ch != '%' || i + 1 >= text->size()) {
            out += ch;
            continue;
        }
        std::string_view rest(text->data() + i + 1, text->size() - i - 1);
        if (rest.starts_with("%")) {
            out += '%';
            i += 1;
        } else if (rest.starts_with("@")) {
            out += axrt::AXSpokenText(take());
            i += 1;
        } else if (rest.starts_with("ld") || rest.starts_with("lu")) {
            axrt::Value v = take();
            out += v.isNil() ? std::string() : std::to_string(v.intValue());
            // Skips the two letters; the loop's own step passes the percent sign.
            i += 2;
        } else if (rest.starts_with("d") || rest.starts_with("i") || rest.starts_with("u")) {
            axrt::Value v = take();
            out += v.isNil() ? std::string() : std::to_string(v.intValue());
            i += 1;
        } else {
            // Only the percent sign is copied here, and no argument is used up. The next turn
            // copies the letter, so "%x" stays "%x".
            out += ch;
        }
    }
    return axrt::Value(out);
}

} // namespace axcommon
