// Signature texts: result code, then argument codes.
#include <axrt/signature.h>

#include <foundation/error.h>

#include <algorithm>
#include <array>

namespace axrt {

namespace {
// One-character codes. Outside a {Name} structure, a character missing from this set makes the
// whole signature unreadable.
constexpr std::string_view kScalarCodes = "v@#:cCiIsSlLqQfdB*?";
// The name between the braces must equal one of these exactly: "{Rect}" is read, "{Rect=dd}" is
// refused.
constexpr std::array<std::string_view, 5> kStructures = {"Point", "Size", "Rect", "Insets", "Range"};

// Quotes at most the first 64 characters, so a very long signature can't swell the message.
platform::Error badSignature(std::string_view text, size_t at, const std::string &why) {
    return platform::Error::make(platform::kGeneralErrorDomain, platform::kFormattingError,
                                 "signature \"" + std::string(text.substr(0, 64)) + "\" at " +
                                     std::to_string(at) + ": " + why);
}
} // namespace

// Reads left to right and stops at the first error. "v{Rect}@" gives "v", "{Rect}" and "@": entry
// 0 is the result, the rest are arguments.
platform::Result<std::vector<std::string>> parseSignature(std::string_view text) {
    if (text.empty())
        return badSignature(text, 0, "empty");
    std::vector<std::string> codes;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '{') {
            size_t close = text.find('}', i + 1);
            if (close == std::string_view::npos)
                return badSignature(text, i, "unclosed structure");
            std::string_view name = text.substr(i + 1, close - i - 1);
            if (std::find(kStructures.begin(), kStructures.end(), name) == kStructures.end())
                return badSignature(text, i, "unknown structure");
            // The braces stay in the code, so joinSignature gives back exactly the text that was
            // parsed.
            codes.emplace_back(text.substr(i, close - i + 1));
            i = close + 1;
            continue;
        }
        if (kScalarCodes.find(c) == std::string_view::npos)
            return badSignature(text, i, "unknown code");
        codes.emplace_back(1, c);
        ++i;
    }
    // Only a result may be "v".
    for (size_t k = 1; k < codes.size(); ++k)
        if (codes[k] == "v")
            return badSignature(text, k, "an argument of no type");
    return codes;
}

std::string joinSignature(const std::vector<std::string> &codes) {
    std::string s;
    for (const auto &c : codes)
        s += c;
    return s;
}

// One code per colon plus one for the result: "drawInRect:withAttributes:" has two colons and
// needs three codes. An unreadable signature fits no selector.
bool signatureFitsSelector(std::string_view signature, std::string_view selector) {
    auto codes = parseSignature(signature);
    if (!codes.ok())
        return false;
    size_t colons = static_cast<size_t>(std::count(selector.begin(), selector.end(), ':'));
    return codes->size() == colons + 1;
}

} // namespace axrt
