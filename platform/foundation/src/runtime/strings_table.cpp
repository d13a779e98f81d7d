// String-table parsing. The text form is decoded to UTF-8 first (a byte-order mark selects UTF-16
// of either order), then read by a small recursive-free scanner that checks every index against
// the end, so hostile input can only end in an Error.
#include <foundation/strings_table.h>

#include <foundation/plist.h>
#include <foundation/text.h>

#include <cctype>

namespace platform {

namespace {

Error malformed(std::string why) {
    return Error::make(kGeneralErrorDomain, kPropertyListReadCorruptError, "Malformed strings table: " + why);
}

// Yields UTF-8 without a byte-order mark. Text with no UTF-16 mark must be valid UTF-8 or it is
// refused.
Result<std::string> decodeText(const Data &bytes) {
    auto at = [&](size_t i) { return bytes[i]; };
    if (bytes.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) {
        bool little = at(0) == 0xFF;
        if (bytes.size() % 2 != 0)
            return malformed("odd length of UTF-16 text");
        std::u16string units;
        // The mark takes one unit, hence the minus one; the size is even and at least 2 here, so
        // it can't wrap.
        units.reserve(bytes.size() / 2 - 1);
        // For the bytes FF FE 41 00 the loop starts past the mark and joins 41 with 00 << 8,
        // giving the unit 0x0041.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            units.push_back(
                static_cast<char16_t>(little ? at(i) | (at(i + 1) << 8) : (at(i) << 8) | at(i + 1)));
        return fromUTF16(units);
    }
    size_t skip = bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF ? 3 : 0;
    std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
    if (!isValidUTF8(text))
        return malformed("not UTF-8");
    return text;
}

// A single forward pass: i_ only grows and never passes the end of the text, and each reader
// leaves it just after what it took. The text is held by reference and must outlive the scanner.
class Scanner {
public:
    explicit Scanner(const std::string &text) : s_(text) {}

    // Reads entries of the form key = value; or key; with optional braces around the whole list.
    // An empty text is an empty table.
    Result<StringsTable> table() {
        StringsTable out;
        skipSpace();
        bool braced = peek('{');
        if (braced) {
            ++i_;
        }
        for (;;) {
            PLATFORM_TRY(skipSpaceChecked());
            // Running out of text is a normal end only without braces; with them, the check after
            // the loop turns it into an error.
            if (atEnd())
                break;
            if (braced && peek('}')) {
                ++i_;
                PLATFORM_TRY(skipSpaceChecked());
                if (!atEnd())
                    return malformed("text after the closing brace");
                return out;
            }
            PLATFORM_TRY_ASSIGN(std::string key, word());
            PLATFORM_TRY(skipSpaceChecked());
            std::string value = key; // "key"; alone maps the key to itself
            if (peek('=')) {
                ++i_;
                PLATFORM_TRY(skipSpaceChecked());
                PLATFORM_TRY_ASSIGN(value, word());
                PLATFORM_TRY(skipSpaceChecked());
            }
            if (!peek(';'))
                return malformed("missing ';' after \"" + key + "\"");
            ++i_;
            // A key that appears twice keeps its later value.
            out[key] = std::move(value);
        }
        if (braced)
            return malformed("missing closing brace");
        return out;
    }

private:
    bool atEnd() const { return i_ >= s_.size(); }
    bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }

    void skipSpace() {
        while (!atEnd() && std::isspace(static_cast<unsigned char>(s_[i_])))
            ++i_;
    }

    // White space and comments.
    Status skipSpaceChecked() {
        // Loops because space and comments may alternate; it returns only when neither stands at
        // i_.
        for (;;) {
            skipSpace();
            // compare accepts i_ equal to the size and then sees an empty string, so the end of
            // the text needs no test of its own.
            if (s_.compare(i_, 2, "//") == 0) {
                size_t end = s_.find('\n', i_);
                i_ = end == std::string::npos ? s_.size() : end + 1;
            } else if (s_.compare(i_, 2, "/*") == 0) {
                size_t end = s_.find("*/", i_ + 2);
                if (end == std::string::npos)
                    return malformed("unterminated comment");
                i_ = end + 2;
            } else {
                return {};
            }
        }
    }

    // A slash belongs to bare words, so a//b is one word; comments are recognised only between
    // tokens.
    static bool isWordCharacter(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '+' || c == '/' ||
               c == ':' || c == '.' || c == '-';
    }

    Result<std::string> word() {
        if (peek('"'))
            return quoted();
        size_t start = i_;
        while (!atEnd() && isWordCharacter(s_[i_]))
            ++i_;
        // A bare word needs at least one character; an empty string can only be written as "".
        if (start == i_)
            return malformed("expected a string");
        return s_.substr(start, i_ - start);
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    Result<std::string> quoted() {
        ++i_; // opening quote
        std::string out;
        std::u16string units; // consecutive \U escapes, joined so surrogate pairs combine
        // Must run before anything else is added to out, or the pending units would land after
        // later text. \UD83D\UDE00 is gathered as two units and comes out as the single character
        // U+1F600.
        auto flushUnits = [&] {
            if (!units.empty()) {
                out += fromUTF16(units);
                units.clear();
            }
        };
        while (!atEnd()) {
            char c = s_[i_++];
            if (c == '"') {
                flushUnits();
                return out;
            }
            if (c != '\\') {
                flushUnits();
                out += c;
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unterminated
            // string.
            if (atEnd())
                break;
            char e = s_[i_++];
            if (e == 'U' || e == 'u') {
                uint32_t unit = 0;
                for (int k = 0; k < 4; ++k) {
                    // The end of the text counts as a bad digit, so exactly four hex digits are
                    // required: \U0041 builds 0, 0, 4, then 4 * 16 + 1 = 65, "A".
                    int h = atEnd() ? -1 : hexValue(s_[i_]);
                    if (h < 0)
                        return malformed("bad \\U escape");
                    unit = unit * 16 + static_cast<uint32_t>(h);
                    ++i_;
                }
                units.push_back(static_cast<char16_t>(unit));
                continue;
            }
            flushUnits();
            // An octal escape has one to three digits: \101 is (1 * 8 + 0) * 8 + 1 = 65, "A". The
            // number is taken as a UTF-16 unit, so values above 127 become two bytes of UTF-8.
            if (e >= '0' && e <= '7') {
                int value = e - '0';
                for (int k = 0; k < 2 && !atEnd() && s_[i_] >= '0' && s_[i_] <= '7'; ++k)
                    value = value * 8 + (s_[i_++] - '0');
                out += fromUTF16(std::u16string(1, static_cast<char16_t>(value)));
                continue;
            }
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'v':
                out += '\v';
                break;
            default:
                out += e;
                break; // \" \\ \' and any other character stand for themselves
            }
        }
        return malformed("unterminated string");
    }

    const std::string &s_;
    size_t i_ = 0;
};

// Decides by content alone: the binary signature, or '<' as the first character that isn't white
// space, which no text table can begin with.
bool looksLikePropertyList(const Data &bytes) {
    static const std::string_view binary = "bplist";
    if (bytes.size() >= binary.size() && std::equal(binary.begin(), binary.end(), bytes.begin()))
        return true;
    size_t i = 0;
    while (i < bytes.size() && std::isspace(bytes[i]))
        ++i;
    return i < bytes.size() && bytes[i] == '<';
}

} // namespace

Result<StringsTable> parseStringsTable(const Data &bytes) {
    if (looksLikePropertyList(bytes)) {
        PLATFORM_TRY_ASSIGN(Value v, plist::readValue(bytes));
        const Value::Dictionary *d = v.asDictionary();
        if (!d)
            return malformed("the property list is not a dictionary");
        StringsTable out;
        // One value that isn't a string rejects the whole table; no partial result is returned.
        for (const auto &[k, value] : *d) {
            if (!value.isText())
                return malformed("a value of \"" + k + "\" is not a string");
            out[k] = *value.asText();
        }
        return out;
    }
    PLATFORM_TRY_ASSIGN(std::string text, decodeText(bytes));
    // text lives until this call has returned, as the scanner's reference needs.
    return Scanner(text).table();
}

} // namespace platform
