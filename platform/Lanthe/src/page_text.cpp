// The tag-stripped text of a page.
#include <Lanthe/page_text.h>

#include <foundation/text.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <utility>

namespace Lanthe {
namespace {

// Turns HTML into text in one pass from left to right: tags are skipped, known character
// references are replaced, and other bytes are copied unchanged. The reference reader reports how
// many bytes it used, and 0 makes the main loop copy the ampersand as plain text. The pass moves
// forward at each step, so it ends on malformed input too.
bool startsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
    // The position must not lie past the end, or this unsigned subtraction would wrap; the callers
    // pass at most the text's size.
    if (text.size() - at < prefix.size())
        return false;
    // Only the text is lowered, so the prefix must be given in lower case.
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i])
            return false;
    return true;
}

void appendCodePoint(std::string &out, uint32_t cp) {
    // Zero, surrogates and values beyond Unicode become the replacement character U+FFFD.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    std::u16string units;
    if (cp >= 0x10000) {
        // U+1F600 leaves 0xF600, whose upper bits give 0xD83D and lower ten bits 0xDE00.
        cp -= 0x10000;
        units = {static_cast<char16_t>(0xD800 + (cp >> 10)), static_cast<char16_t>(0xDC00 + (cp & 0x3FF))};
    } else {
        units = {static_cast<char16_t>(cp)};
    }
    out += platform::fromUTF16(units);
}

// A character reference at `at` ('&'): its length, or 0 when it is not one we know.
size_t readReference(std::string_view html, size_t at, std::string &out) {
    size_t semi = html.find(';', at);
    // The limit stops an ampersand in running text from pairing with a distant semicolon.
    if (semi == std::string_view::npos || semi - at > 32)
        return 0;
    std::string_view name = html.substr(at + 1, semi - at - 1);
    if (name.size() > 1 && name[0] == '#') {
        bool hex = name[1] == 'x' || name[1] == 'X';
        std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty())
            return 0;
        uint32_t cp = 0;
        for (char c : digits) {
            int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : hex && std::isxdigit(static_cast<unsigned char>(c))
                        ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                        : -1;
            if (d < 0)
                return 0;
            // The value is at most 0x110000 before this step, so the result is at most 0x110000F
            // and cannot overflow 32 bits.
            cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
            if (cp > 0x10FFFF)
                cp = 0x110000; // stays out of range however many digits follow
        }
        appendCodePoint(out, cp);
        return semi - at + 1;
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNamed{
        {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}}};
    for (auto &[n, text] : kNamed)
        if (name == n) {
            out += text;
            return semi - at + 1;
        }
    return 0;
}

} // namespace

// For example, "<p>Hi</p><p>A &amp; B<br></p>" gives "Hi", a line break and "A & B"; the two
// breaks at the end are trimmed.
std::string pageTextOfHTML(std::string_view html) {
    std::string out;
    size_t i = 0;
    while (i < html.size()) {
        char c = html[i];
        if (c == '<') {
            // Comments are handled before the search for '>', since they may contain one. An
            // unclosed comment drops the rest of the page.
            if (html.compare(i, 4, "<!--") == 0) {
                size_t end = html.find("-->", i + 4);
                i = end == std::string_view::npos ? html.size() : end + 3;
                continue;
            }
            size_t close = html.find('>', i + 1);
            if (close == std::string_view::npos) {
                out.append(html.substr(i));
                break;
            }
            // What a script or a style holds is never page text.
            for (std::string_view raw : {std::string_view("script"), std::string_view("style")}) {
                if (startsWithNoCase(html, i + 1, raw)) {
                    // Left without its '>' so that an end tag with a space before the bracket also
                    // matches.
                    std::string endTag = "</" + std::string(raw);
                    size_t end = close + 1;
                    while (end < html.size() && !startsWithNoCase(html, end, endTag))
                        ++end;
                    size_t endClose = end < html.size() ? html.find('>', end) : std::string_view::npos;
                    // Without a complete end tag, the last byte counts as the close, so the main
                    // loop stops after it.
                    close = endClose == std::string_view::npos ? html.size() - 1 : endClose;
                    break;
                }
            }
            if (startsWithNoCase(html, i + 1, "br") || startsWithNoCase(html, i + 1, "/p"))
                out += '\n';
            i = close + 1;
            continue;
        }
        if (c == '&') {
            if (size_t used = readReference(html, i, out)) {
                i += used;
                continue;
            }
        }
        out += c;
        ++i;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

} // namespace Lanthe
