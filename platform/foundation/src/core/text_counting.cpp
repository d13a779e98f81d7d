// Lengths, indexes and ranges in UTF-16 units over UTF-8 text.
#include <foundation/text.h>

#include "utf8_codec.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace platform {

// Measures and slices UTF-8 text by UTF-16 index. The length and single-unit lookups decode as
// they go, while the substring functions build a range for utf16Substring, which converts to
// UTF-16 and back. An index or range outside the text gives nullopt. composedCharacterRangeAt
// widens an index to the whole user-visible character around it with an ICU break iterator.
size_t utf16Length(std::string_view text) {
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        auto d = utf8::decode(text, i);
        i += d.length;
        units += utf8::utf16Units(d.codePoint);
    }
    return units;
}

std::optional<char16_t> utf16CharacterAt(std::string_view text, size_t index) {
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        auto d = utf8::decode(text, i);
        i += d.length;
        if (d.codePoint < 0x10000) {
            if (units == index)
                return static_cast<char16_t>(d.codePoint);
            ++units;
        } else {
            // Code points from 0x10000 up take two units. For 0x1F600, v is 0xF600 and the units
            // are 0xD83D and 0xDE00.
            char32_t v = d.codePoint - 0x10000;
            if (units == index)
                return static_cast<char16_t>(0xD800 + (v >> 10));
            if (units + 1 == index)
                return static_cast<char16_t>(0xDC00 + (v & 0x3FF));
            units += 2;
        }
    }
    return std::nullopt;
}

std::optional<std::string> utf16Substring(std::string_view text, TextRange range) {
    if (!range.found())
        return std::nullopt;
    std::u16string units = toUTF16(text);
    // The length is compared with what remains, since location plus length could wrap around. A
    // location at the very end with length 0 passes and gives empty text.
    if (range.location > units.size() || range.length > units.size() - range.location)
        return std::nullopt;
    // A range that cuts a surrogate pair leaves a lone half, which fromUTF16 turns into the
    // replacement character.
    return fromUTF16(std::u16string_view(units).substr(range.location, range.length));
}

std::optional<std::string> utf16SubstringFrom(std::string_view text, size_t index) {
    size_t length = utf16Length(text);
    // Checked first because length - index would wrap around for a larger index.
    if (index > length)
        return std::nullopt;
    return utf16Substring(text, TextRange{index, length - index});
}

std::optional<std::string> utf16SubstringTo(std::string_view text, size_t index) {
    return utf16Substring(text, TextRange{0, index});
}

std::optional<TextRange> composedCharacterRangeAt(std::string_view text, size_t index) {
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (index >= static_cast<size_t>(s.length()))
        return std::nullopt;
    // Break iterators are costly to make and not thread-safe; one per thread serves every call.
    thread_local std::unique_ptr<icu::BreakIterator> characters = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    if (!characters)
        return TextRange{index, 1};
    characters->setText(s);
    // A forward walk; the iterator's backward rules disagree with it next to some sequences.
    auto at = static_cast<int32_t>(index);
    int32_t start = characters->first();
    for (int32_t end = characters->next(); end != icu::BreakIterator::DONE;
         start = end, end = characters->next()) {
        // The first boundary past the index ends the character that holds it. With boundaries 0, 1
        // and 3 and index 2, the range starts at 1 and has length 2.
        if (end > at)
            return TextRange{static_cast<size_t>(start), static_cast<size_t>(end - start)};
    }
    return TextRange{index, 1};
}

} // namespace platform
