// Comparing, searching and case mapping. Comparison works on UTF-16 units, as the platform's
// literal compare does; case-insensitive forms use simple (one-to-one) case folding so that folded
// text keeps its UTF-16 indexes.
#include <foundation/text.h>

#include "utf8_codec.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace platform {

namespace {

// Compares, searches, case-maps, trims and replaces in UTF-8 text. Comparison and search first
// turn both sides into UTF-16 through foldedUnits and then work unit by unit, so a found range
// counts UTF-16 units of the original text. The case-insensitive helpers rest on compareText, and
// containsText on rangeOfText. Case mapping goes through ICU with the root locale, so it does not
// depend on the user's language, while trimming and replacing stay in UTF-8.
std::u16string foldedUnits(std::string_view text, bool fold) {
    if (!fold)
        return toUTF16(text);
    std::string folded;
    folded.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto d = utf8::decode(text, i);
        i += d.length;
        char32_t f =
            static_cast<char32_t>(u_foldCase(static_cast<UChar32>(d.codePoint), U_FOLD_CASE_DEFAULT));
        // Keep the UTF-16 length of the original so that ranges map back one to one.
        utf8::append(folded, utf8::utf16Units(f) == utf8::utf16Units(d.codePoint) ? f : d.codePoint);
    }
    return toUTF16(folded);
}

bool isDigit(char16_t u) { return u >= u'0' && u <= u'9'; }

// Compares the digit runs starting at i and j by value and advances past them.
std::weak_ordering compareDigitRuns(const std::u16string &a, size_t &i, const std::u16string &b, size_t &j) {
    // i and j run to the ends of the digit runs, while ai and bj move to the first significant
    // digit. Leading zeros therefore do not count, and "007" ties with "7".
    size_t ai = i, bj = j;
    while (i < a.size() && isDigit(a[i]))
        ++i;
    while (j < b.size() && isDigit(b[j]))
        ++j;
    while (ai < i && a[ai] == u'0')
        ++ai;
    while (bj < j && b[bj] == u'0')
        ++bj;
    // With leading zeros gone, the run with more digits is the larger number. No value is
    // computed, so runs of any length compare without overflow.
    if (auto c = (i - ai) <=> (j - bj); c != 0)
        return c;
    for (; ai < i; ++ai, ++bj) {
        if (auto c = a[ai] <=> b[bj]; c != 0)
            return c;
    }
    return std::weak_ordering::equivalent;
}

} // namespace

std::weak_ordering compareText(std::string_view a, std::string_view b, CompareOptions options) {
    const bool fold = options & kCompareCaseInsensitive;
    const bool numeric = options & kCompareNumeric;
    std::u16string ua = foldedUnits(a, fold), ub = foldedUnits(b, fold);
    size_t i = 0, j = 0;
    while (i < ua.size() && j < ub.size()) {
        // Both sides must stand at a digit for a comparison by value. With the numeric option
        // "a10" sorts after "a9", without it before, because '1' is less than '9'.
        if (numeric && isDigit(ua[i]) && isDigit(ub[j])) {
            if (auto c = compareDigitRuns(ua, i, ub, j); c != 0)
                return c;
            // Both indexes are already past their runs and may be at the end, so the single-unit
            // step below must not run.
            continue;
        }
        if (auto c = ua[i] <=> ub[j]; c != 0)
            return c;
        ++i, ++j;
    }
    if (i < ua.size())
        return std::weak_ordering::greater;
    if (j < ub.size())
        return std::weak_ordering::less;
    return std::weak_ordering::equivalent;
}

std::weak_ordering caseInsensitiveCompare(std::string_view a, std::string_view b) {
    return compareText(a, b, kCompareCaseInsensitive);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return caseInsensitiveCompare(a, b) == 0; }

TextRange rangeOfText(std::string_view text, std::string_view needle, CompareOptions options) {
    const bool fold = options & kCompareCaseInsensitive;
    std::u16string hay = foldedUnits(text, fold), pin = foldedUnits(needle, fold);
    // The size check also keeps hay.size() - pin.size() below from wrapping around.
    if (pin.empty() || pin.size() > hay.size())
        return {};
    size_t at;
    if (options & kCompareAnchored) {
        // An anchored search tests one position only: the end of the text when backwards,
        // otherwise the start. For "ab" in "xxab" backwards that is 4 - 2 = 2.
        at = (options & kCompareBackwards) ? hay.size() - pin.size() : 0;
        if (hay.compare(at, pin.size(), pin) != 0)
            return {};
    } else {
        at = (options & kCompareBackwards) ? hay.rfind(pin) : hay.find(pin);
        if (at == std::u16string::npos)
            return {};
    }
    return TextRange{at, pin.size()};
}

bool containsText(std::string_view text, std::string_view needle, CompareOptions options) {
    return rangeOfText(text, needle, options).found();
}

namespace {
icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}
std::string utf8Of(const icu::UnicodeString &s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}
} // namespace

std::string lowercased(std::string_view text) {
    return utf8Of(unicode(text).toLower(icu::Locale::getRoot()));
}

// Full case mapping can change the length, as "ß" becomes "SS", so indexes into the original do
// not carry over.
std::string uppercased(std::string_view text) {
    return utf8Of(unicode(text).toUpper(icu::Locale::getRoot()));
}

namespace {

// Tab is named separately because Unicode classes it as a control character, not as a space
// separator.
bool isWhitespace(char32_t cp) {
    return cp == '\t' || u_charType(static_cast<UChar32>(cp)) == U_SPACE_SEPARATOR;
}

bool isWhitespaceOrNewline(char32_t cp) {
    // Line feed, vertical tab, form feed, carriage return and next line are control characters
    // too, so the category tests below would miss them.
    if ((cp >= 0x0A && cp <= 0x0D) || cp == 0x85)
        return true;
    auto type = u_charType(static_cast<UChar32>(cp));
    return cp == '\t' || type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR ||
           type == U_PARAGRAPH_SEPARATOR;
}

// One forward pass does both ends: start is fixed at the first character that is not blank, and
// end moves past each later one, so inner blanks stay. Text of blanks alone gives an empty string.
template <typename Predicate> std::string trim(std::string_view text, Predicate isBlank) {
    size_t start = 0, end = 0;
    bool seen = false;
    for (size_t i = 0; i < text.size();) {
        auto d = utf8::decode(text, i);
        if (!isBlank(d.codePoint)) {
            if (!seen)
                start = i;
            seen = true;
            end = i + d.length;
        }
        i += d.length;
    }
    return seen ? std::string(text.substr(start, end - start)) : std::string();
}

} // namespace

std::string trimWhitespace(std::string_view text) { return trim(text, isWhitespace); }

std::string trimWhitespaceAndNewlines(std::string_view text) { return trim(text, isWhitespaceOrNewline); }

std::string replacingOccurrences(std::string_view text, std::string_view target,
                                 std::string_view replacement) {
    // An empty target would match at each position without moving on, and the loop would not end.
    if (target.empty())
        return std::string(text);
    std::string out;
    size_t from = 0;
    // The search resumes after the match in the original text, so matches do not overlap and
    // replacements are not searched again. Replacing "aa" by "b" in "aaa" gives "ba".
    for (size_t at; (at = text.find(target, from)) != std::string_view::npos; from = at + target.size()) {
        out.append(text.substr(from, at - from));
        out.append(replacement);
    }
    out.append(text.substr(from));
    return out;
}

} // namespace platform
