// Conversions between UTF-8 bytes, UTF-8 text and UTF-16 units.
#include <foundation/text.h>

#include "utf8_codec.h"

namespace platform {

// Validates UTF-8 and converts between bytes, UTF-8 text and UTF-16. textFromUTF8 uses isValidUTF8
// to refuse malformed input as a whole, while toUTF16 does not test validity and takes the code
// point the decoder yields. fromUTF16 joins surrogate pairs and replaces lone halves.
bool isValidUTF8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        auto d = utf8::decode(bytes, i);
        if (!d.valid)
            return false;
        i += d.length;
    }
    return true;
}

std::optional<std::string> textFromUTF8(std::span<const uint8_t> bytes) {
    std::string text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    if (!isValidUTF8(text))
        return std::nullopt;
    return text;
}

Data utf8Data(std::string_view text) { return Data(text.begin(), text.end()); }

std::u16string toUTF16(std::string_view text) {
    std::u16string out;
    // UTF-8 needs at least one byte for each UTF-16 unit, so the byte count is room enough.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto d = utf8::decode(text, i);
        i += d.length;
        if (d.codePoint >= 0x10000) {
            char32_t v = d.codePoint - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(d.codePoint);
        }
    }
    return out;
}

std::string fromUTF16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        // A high half counts only when a low half follows. 0xD83D and 0xDE00 give 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            // Skips the low half just used, which would otherwise come out again as a lone one.
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            utf8::append(out, utf8::kReplacement);
        } else {
            utf8::append(out, u);
        }
    }
    return out;
}

} // namespace platform
