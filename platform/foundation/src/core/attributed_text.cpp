// A rich-text reader: groups with saved formatting, control words and symbols, the colour table,
// hidden destinations skipped, text gathered into runs of equal attributes.
#include <foundation/attributed_text.h>

#include <foundation/error.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace platform {

namespace {

// Turns rich text into UTF-8 text plus runs of attributes. Reader walks the bytes once: braces
// save and restore a State, a backslash goes to control and from there to word_, and other bytes
// go to byte. Visible characters end in append or, for ready UTF-8, in byte itself, and both call
// flushTo first so that a run with the current attributes is open. Run ranges count UTF-16 units
// while the text is stored as UTF-8, so units_ must move with every addition to text_. The first
// syntax error ends the reading with no partial result.
constexpr size_t kMaxGroupDepth = 256;

Error rtfError(const std::string &why) {
    return Error::make(kGeneralErrorDomain, 259, "not readable rich text: " + why);
}

// Windows-1252 from 0x80 to 0x9F; the rest of the upper half is Latin-1.
char32_t windows1252(uint8_t byte) {
    static const char16_t high[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    // 0x80 takes entry 0, U+20AC; a byte outside the range is its own code point, so 0xE9 stays
    // U+00E9.
    return byte >= 0x80 && byte < 0xA0 ? high[byte - 0x80] : byte;
}

void appendUTF8(std::string &out, char32_t c) {
    // A lone surrogate has no valid UTF-8 form, so it becomes the replacement character.
    if (c >= 0xD800 && c <= 0xDFFF)
        c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

struct State {
    TextAttributes attributes;
    bool hidden = false;     // a destination whose text is not shown
    bool colorTable = false; // inside {\colortbl ...}
    int unicodeSkip = 1;     // \ucN: fallback characters after each \uN
};

// Reads one document once: the position only moves forward and finish moves the text out, so a
// second read needs a new Reader. It borrows the input, which must outlive it.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}

    Result<AttributedText> read() {
        if (in_.substr(0, 5) != "{\\rtf")
            return rtfError("no \"{\\rtf\" header");
        std::vector<State> stack;
        State state;
        while (pos_ < in_.size()) {
            char c = in_[pos_];
            if (c == '{') {
                // The limit bounds the stack of saved states on hostile or broken nesting: 256
                // open groups are accepted, and one more is an error.
                if (stack.size() >= kMaxGroupDepth)
                    return rtfError("groups nest too deeply");
                stack.push_back(state);
                ++pos_;
                // A group nested in the colour table is not read as colours itself. `hidden` is
                // left as inherited, so everything below a hidden destination stays hidden.
                state.colorTable = false;
                if (pos_ + 1 < in_.size() && in_[pos_] == '\\' && in_[pos_ + 1] == '*')
                    state.hidden = true, pos_ += 2; // an optional destination we do not know
                continue;
            }
            if (c == '}') {
                if (stack.empty())
                    return rtfError("a group closes that never opened");
                // Keeps a last colour that has no closing ";". This must come before the restore,
                // which replaces the colorTable flag.
                if (state.colorTable && pendingColor_)
                    colors_.push_back(*pendingColor_);
                state = stack.back();
                stack.pop_back();
                ++pos_;
                // The outermost group ends the document; bytes after it are ignored.
                if (stack.empty())
                    return finish();
                continue;
            }
            if (c == '\\') {
                PLATFORM_TRY(control(state));
                continue;
            }
            ++pos_;
            // Raw line breaks only wrap the source and are not text; breaks in the text come from
            // control words such as \par or from a backslash before the line end.
            if (c == '\r' || c == '\n')
                continue;
            if (state.colorTable) {
                if (c == ';') {
                    // Each ";" closes one entry. An entry with no components is stored as 0, which
                    // keeps later indexes in place: in "{\colortbl;\red255;}" the red is number 1.
                    colors_.push_back(pendingColor_.value_or(0));
                    pendingColor_.reset();
                }
                continue;
            }
            if (!state.hidden)
                byte(static_cast<uint8_t>(c), state);
        }
        return rtfError("the document ends inside a group");
    }

private:
    Status control(State &state) {
        ++pos_; // the backslash
        if (pos_ >= in_.size())
            return rtfError("a backslash ends the document");
        char c = in_[pos_];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            if (c == '\'') {
                if (pos_ + 2 > in_.size())
                    return rtfError("a cut \\' escape");
                // One escape is one Windows-1252 byte: \'80 gives 8 * 16 + 0 = 0x80, the euro
                // sign. Unlike raw bytes, escapes are not joined into UTF-8 sequences.
                int high = hexDigitValue(in_[pos_]), low = hexDigitValue(in_[pos_ + 1]);
                if (high < 0 || low < 0)
                    return rtfError("a bad \\' escape");
                pos_ += 2;
                // The escape is consumed in full even when it is only a fallback, and it counts as
                // one skipped character.
                if (skipping_ > 0)
                    --skipping_;
                else if (!state.hidden && !state.colorTable)
                    append(windows1252(static_cast<uint8_t>(high * 16 + low)), state);
                return {};
            }
            // Symbols add text, so they are dropped where text is not shown; the \' escape above
            // does its own check because it must also move the skip count.
            if (state.hidden || state.colorTable)
                return {};
            if (c == '\\' || c == '{' || c == '}')
                append(static_cast<char32_t>(c), state);
            else if (c == '~')
                append(0xA0, state);
            else if (c == '-')
                ; // optional hyphen
            else if (c == '_')
                append(0x2011, state);
            else if (c == '\n' || c == '\r')
                append('\n', state);
            return {};
        }
        size_t start = pos_;
        // The 32-letter cap bounds a word; letters beyond it are read as what follows the word.
        while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])) && pos_ - start < 32)
            ++pos_;
        std::string_view word = in_.substr(start, pos_ - start);
        std::optional<int64_t> parameter;
        bool negative = false;
        if (pos_ < in_.size() && in_[pos_] == '-')
            negative = true, ++pos_;
        size_t digits = pos_;
        int64_t value = 0;
        // Ten digits at most, so the value stays below 10^10 and cannot overflow int64_t.
        while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_])) && pos_ - digits < 10)
            value = value * 10 + (in_[pos_++] - '0');
        if (pos_ > digits)
            parameter = negative ? -value : value;
        // Exactly one space is swallowed: "\b  x" keeps the second space as text.
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_; // the delimiter belongs to the word
        word_(word, parameter, state);
        return {};
    }

    void word_(std::string_view word, std::optional<int64_t> parameter, State &state) {
        // A switch without a number means on: \b gives 1 and sets bold, \b0 clears it.
        int64_t n = parameter.value_or(1);
        static constexpr std::string_view hiddenDestinations[] = {
            "fonttbl",      "stylesheet", "info",     "pict",      "object",
            "fldinst",      "header",     "footer",   "headerl",   "headerr",
            "footerl",      "footerr",    "footnote", "listtable", "listoverridetable",
            "rsidtbl",      "generator",  "xmlnstbl", "themedata", "datastore",
            "latentstyles", "revtbl"};
        for (auto hidden : hiddenDestinations)
            if (word == hidden) {
                state.hidden = true;
                return;
            }
        if (word == "colortbl") {
            state.colorTable = true;
            pendingColor_.reset();
            return;
        }
        if (state.colorTable) {
            // Out-of-range components are clamped, so they cannot spill into a neighbouring byte.
            uint32_t component = static_cast<uint32_t>(std::clamp<int64_t>(n, 0, 255));
            // Each component replaces only its own byte of 0xRRGGBB: \red255\green128\blue0 builds
            // 0xFF0000, then 0xFF8000, and blue leaves it so.
            uint32_t color = pendingColor_.value_or(0);
            if (word == "red")
                pendingColor_ = (color & 0x00FFFF) | component << 16;
            else if (word == "green")
                pendingColor_ = (color & 0xFF00FF) | component << 8;
            else if (word == "blue")
                pendingColor_ = (color & 0xFFFF00) | component;
            return;
        }
        if (word == "u" && parameter) {
            int64_t unit = *parameter < 0 ? *parameter + 65536 : *parameter;
            if (!state.hidden)
                unit16(static_cast<char16_t>(unit & 0xFFFF), state);
            skipping_ = state.unicodeSkip;
            return;
        }
        if (state.hidden)
            return;
        // Among the words below, \fs counts half points, so \fs24 is 12 points, and the cap of
        // 3276 gives 1638. \cf0 or an index outside the colours read so far clears the colour, so
        // the table has to come before the text that uses it.
        if (word == "par" || word == "line" || word == "sect" || word == "page")
            append('\n', state);
        else if (word == "tab")
            append('\t', state);
        else if (word == "emdash")
            append(0x2014, state);
        else if (word == "endash")
            append(0x2013, state);
        else if (word == "bullet")
            append(0x2022, state);
        else if (word == "lquote")
            append(0x2018, state);
        else if (word == "rquote")
            append(0x2019, state);
        else if (word == "ldblquote")
            append(0x201C, state);
        else if (word == "rdblquote")
            append(0x201D, state);
        else if (word == "b")
            state.attributes.bold = n != 0;
        else if (word == "i")
            state.attributes.italic = n != 0;
        else if (word == "ul")
            state.attributes.underline = n != 0;
        else if (word == "ulnone")
            state.attributes.underline = false;
        else if (word == "fs" && parameter && *parameter > 0)
            state.attributes.pointSize = static_cast<double>(std::min<int64_t>(*parameter, 3276)) / 2;
        else if (word == "cf" && parameter)
            state.attributes.color = *parameter > 0 && static_cast<size_t>(*parameter) < colors_.size()
                                         ? std::optional<uint32_t>(colors_[static_cast<size_t>(*parameter)])
                                         : std::nullopt;
        else if (word == "plain")
            state.attributes = TextAttributes{};
        else if (word == "uc" && parameter)
            state.unicodeSkip = static_cast<int>(std::clamp<int64_t>(*parameter, 0, 8));
    }

    // A plain byte of the text: UTF-8 where it forms a character, Windows-1252 where it does not.
    void byte(uint8_t b, State &state) {
        if (skipping_ > 0) {
            --skipping_;
            return;
        }
        if (b < 0x80) {
            append(b, state);
            return;
        }
        // The lead byte gives the sequence length; 0 marks a byte that cannot start one and goes
        // straight to Windows-1252.
        size_t length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        // read has already stepped past this byte, so the sequence starts one back.
        size_t begin = pos_ - 1;
        if (length && begin + length <= in_.size()) {
            std::string_view sequence = in_.substr(begin, length);
            if (isValidUTF8(sequence)) {
                // The run must open before units_ grows, because its location is taken from
                // units_.
                flushTo(state);
                text_.append(sequence);
                // A four-byte sequence is a code point above U+FFFF and takes two UTF-16 units;
                // shorter ones take one.
                units_ += length == 4 ? 2 : 1;
                pos_ = begin + length;
                return;
            }
        }
        // Only this one byte is consumed, so those after it get their own try: 0xE9 before a space
        // gives U+00E9 and leaves the space.
        append(windows1252(b), state);
    }

    void unit16(char16_t unit, State &state) {
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            highSurrogate_ = unit;
            return;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF && highSurrogate_) {
            // 0xD83D with 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            char32_t c =
                0x10000 + ((static_cast<char32_t>(*highSurrogate_) - 0xD800) << 10) + (unit - 0xDC00);
            highSurrogate_.reset();
            append(c, state);
            return;
        }
        // A unit that completes no pair drops the waiting half. A low half without a high one
        // reaches appendUTF8 and becomes U+FFFD.
        highSurrogate_.reset();
        append(unit, state);
    }

    // Runs open only when text arrives, so \b\b0 with nothing between leaves no run, and text that
    // returns to the same attributes continues the open one.
    void flushTo(const State &state) {
        if (!runs_.empty() && runs_.back().attributes == state.attributes)
            return;
        closeRun();
        runs_.push_back({{units_, 0}, state.attributes});
    }

    void append(char32_t c, const State &state) {
        flushTo(state);
        appendUTF8(text_, c);
        units_ += c >= 0x10000 ? 2 : 1;
    }

    // Works out the last run's length from units_, so it must be called before a new run is pushed
    // and once more at the end.
    void closeRun() {
        if (!runs_.empty())
            runs_.back().range.length = units_ - runs_.back().range.location;
    }

    Result<AttributedText> finish() {
        closeRun();
        std::vector<AttributedRun> runs;
        for (auto &run : runs_)
            if (run.range.length > 0)
                runs.push_back(run);
        return AttributedText(std::move(text_), std::move(runs));
    }

    std::string_view in_;
    size_t pos_ = 0;
    std::string text_;
    size_t units_ = 0; // UTF-16 length of text_
    std::vector<AttributedRun> runs_;
    std::vector<uint32_t> colors_;
    std::optional<uint32_t> pendingColor_;
    std::optional<char16_t> highSurrogate_;
    int skipping_ = 0;
};

} // namespace

// The view points into `document` only during the call; the result owns its text.
Result<AttributedText> AttributedText::fromRTF(const Data &document) {
    std::string_view in(reinterpret_cast<const char *>(document.data()), document.size());
    return Reader(in).read();
}

} // namespace platform
