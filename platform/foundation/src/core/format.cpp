// The interpreter behind format(): walks the format text, checks each argument against its
// directive and delegates numeric conversions to the C library with a rebuilt, fixed-width spec.
#include <foundation/format.h>

#include <foundation/text.h>

#include "utf8_codec.h"

#include <cassert>
#include <cstdio>

namespace platform {

// Expands printf-style text over a list of typed arguments. Each FormatArgument carries a kind
// that tells which field holds its value; integers fill both the signed and the unsigned one.
// Interpreter::run copies literal text and hands each "%" to directive(), which parses a
// Directive, takes its argument and lets convert() check the kind against the conversion letter.
// Numbers go through cSpec and cFormat to snprintf, while text, characters and pointers are padded
// here. Arguments are consumed from left to right, so the parsing order inside a directive
// matters.
FormatArgument FormatArgument::ofSigned(int64_t v) {
    FormatArgument a;
    a.kind_ = Kind::Signed;
    a.i_ = v;
    a.u_ = static_cast<uint64_t>(v);
    return a;
}

// Both fields hold the same 64 bits, so UINT64_MAX reads as -1 from i_.
FormatArgument FormatArgument::ofUnsigned(uint64_t v) {
    FormatArgument a;
    a.kind_ = Kind::Unsigned;
    a.u_ = v;
    a.i_ = static_cast<int64_t>(v);
    return a;
}

FormatArgument FormatArgument::ofReal(double v) {
    FormatArgument a;
    a.kind_ = Kind::Real;
    a.d_ = v;
    return a;
}

// Keeps only the pointer, so the characters must outlive the argument. Null is allowed and prints
// as "(null)".
FormatArgument FormatArgument::ofCString(const char *s) {
    FormatArgument a;
    a.kind_ = Kind::CString;
    a.cstr_ = s;
    return a;
}

FormatArgument FormatArgument::ofPointer(const void *p) {
    FormatArgument a;
    a.kind_ = Kind::Pointer;
    a.ptr_ = p;
    return a;
}

FormatArgument FormatArgument::ofText(std::string text) {
    FormatArgument a;
    a.kind_ = Kind::Text;
    a.text_ = std::move(text);
    return a;
}

// Differs from Text only in its kind: "%s" accepts Text but treats an Object as a mismatch, while
// "%@" takes both.
FormatArgument FormatArgument::ofObject(std::string text) {
    FormatArgument a;
    a.kind_ = Kind::Object;
    a.text_ = std::move(text);
    return a;
}

namespace {

// Spelled out by hand because the C library's "%p" looks different on each platform. A null
// pointer gives "0x0" here; objectText() tests for null first and writes "(null)".
std::string pointerText(const void *p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

} // namespace

// The text for "%@", and also what convert() falls back to when an argument does not fit its
// directive.
std::string FormatArgument::objectText() const {
    switch (kind_) {
    case Kind::Signed:
        return std::to_string(i_);
    case Kind::Unsigned:
        return std::to_string(u_);
    case Kind::Real:
        return shortestRealText(d_);
    case Kind::CString:
        return cstr_ ? cstr_ : "(null)";
    case Kind::Pointer:
        return ptr_ ? pointerText(ptr_) : "(null)";
    case Kind::Text:
    case Kind::Object:
        return text_;
    }
    return {};
}

namespace {

// One parsed directive. Width and precision are -1 when not given, which keeps an explicit
// precision of 0 distinct from none.
struct Directive {
    std::string flags;
    int width = -1;
    int precision = -1;
    std::string length;
    char conversion = 0;
    bool leftAlign() const { return flags.find('-') != std::string::npos; }
};

// A directive that does not fit its argument is a programming error: loud in debug builds, and in
// release the argument's description keeps the message readable.
void reportMismatch(const Directive &d, const FormatArgument *arg) {
    (void)d;
    (void)arg;
    assert(false && "format: argument does not match its directive");
}

// The type of value must match the conversion in spec, since snprintf cannot check it. snprintf
// returns the full length without the terminator, so 127 characters still fit the stack buffer,
// while 128 or more take a second pass into a string sized for the result.
template <typename T> std::string cFormat(const std::string &spec, T value) {
    char small[128];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    // One extra byte for the terminator snprintf writes; the resize below drops it again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), spec.c_str(), value);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Rebuilds the directive for the C library. The length comes from the caller, not from d.length,
// because it must match the widened value: "%-8.3hd" becomes "%-8.3lld".
std::string cSpec(const Directive &d, const char *length, char conversion) {
    // Built by appending, never `"literal" + temporary`: GCC 12 misreads that insert as an
    // overlapping copy (-Wrestrict) at -O3.
    std::string spec = "%";
    spec += d.flags;
    if (d.width >= 0)
        spec += std::to_string(d.width);
    if (d.precision >= 0) {
        spec += '.';
        spec += std::to_string(d.precision);
    }
    return spec + length + conversion;
}

// The shown length is passed in because callers count differently: UTF-16 units for "%@", bytes
// for "%s", one for a character. Text wider than the field is never cut, and the fill is always
// spaces, even with the "0" flag.
std::string padded(std::string text, size_t shownLength, const Directive &d) {
    if (d.width < 0 || shownLength >= static_cast<size_t>(d.width))
        return text;
    std::string fill(static_cast<size_t>(d.width) - shownLength, ' ');
    return d.leftAlign() ? text + fill : fill + text;
}

bool isIntegerKind(FormatArgument::Kind k) {
    return k == FormatArgument::Kind::Signed || k == FormatArgument::Kind::Unsigned;
}

// The argument's bits narrowed as the length modifier says, as C's default promotions would.
int64_t signedOfLength(uint64_t bits, const std::string &length) {
    // "%hhd" of 255 gives -1, because only the low eight bits are kept and then read as signed.
    if (length == "hh")
        return static_cast<int8_t>(bits);
    if (length == "h")
        return static_cast<int16_t>(bits);
    // No modifier means a 32-bit int, so 4294967297 prints as 1 under "%d". Longer modifiers keep
    // all 64 bits.
    if (length.empty())
        return static_cast<int32_t>(bits);
    return static_cast<int64_t>(bits);
}

// The unsigned twin: -1 prints as 4294967295 under "%u" and as ff under "%hhx".
uint64_t unsignedOfLength(uint64_t bits, const std::string &length) {
    if (length == "hh")
        return static_cast<uint8_t>(bits);
    if (length == "h")
        return static_cast<uint16_t>(bits);
    if (length.empty())
        return static_cast<uint32_t>(bits);
    return bits;
}

// A case that accepts the argument's kind returns its text. One that does not breaks out of the
// switch to the mismatch report at the end.
std::string convert(const Directive &d, const FormatArgument &arg) {
    using Kind = FormatArgument::Kind;
    const Kind kind = arg.kind();
    switch (d.conversion) {
    case '@': {
        std::string text = arg.objectText();
        // The width of "%@" counts UTF-16 units, so a two-byte "é" in a field of 5 gets four
        // spaces. Precision has no effect here.
        size_t shown = utf16Length(text);
        return padded(std::move(text), shown, d);
    }
    case 'd':
    case 'i':
        if (!isIntegerKind(kind))
            break;
        // Starts from the raw bits for either integer kind, narrows them by the written length,
        // then widens to long long to match "ll".
        return cFormat(cSpec(d, "ll", 'd'),
                       static_cast<long long>(signedOfLength(arg.unsignedValue(), d.length)));
    case 'u':
    case 'x':
    case 'X':
    case 'o':
        if (!isIntegerKind(kind))
            break;
        return cFormat(cSpec(d, "ll", d.conversion),
                       static_cast<unsigned long long>(unsignedOfLength(arg.unsignedValue(), d.length)));
    case 'c':
    case 'C': {
        if (!isIntegerKind(kind))
            break;
        // %c takes a byte (shown as its Latin-1 character), %C a UTF-16 unit.
        uint64_t v = arg.unsignedValue() & (d.conversion == 'c' ? 0xFF : 0xFFFF);
        std::string text;
        // A lone surrogate has no UTF-8 form, so it becomes the replacement character.
        utf8::append(text, (v >= 0xD800 && v <= 0xDFFF) ? utf8::kReplacement : static_cast<char32_t>(v));
        return padded(std::move(text), 1, d);
    }
    case 's': {
        std::string text;
        if (kind == Kind::CString)
            text = arg.cString() ? arg.cString() : "(null)";
        else if (kind == Kind::Text)
            text = arg.objectText();
        else
            break;
        // Precision counts bytes: "%.3s" of "abcdef" gives "abc".
        if (d.precision >= 0 && static_cast<size_t>(d.precision) < text.size())
            text.resize(static_cast<size_t>(d.precision));
        size_t shown = text.size();
        return padded(std::move(text), shown, d);
    }
    case 'p': {
        // Integers and C strings are taken too; a C string shows its address, not its characters.
        if (kind != Kind::Pointer && kind != Kind::CString && !isIntegerKind(kind))
            break;
        const void *p = kind == Kind::Pointer ? arg.pointer()
                        : kind == Kind::CString
                            ? static_cast<const void *>(arg.cString())
                            : reinterpret_cast<const void *>(static_cast<uintptr_t>(arg.unsignedValue()));
        std::string text = pointerText(p);
        size_t shown = text.size();
        return padded(std::move(text), shown, d);
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        // Integers are not converted to real, so "%f" with an integer argument is a mismatch.
        if (kind != Kind::Real)
            break;
        return cFormat(cSpec(d, "", d.conversion), arg.realValue());
    default:
        break;
    }
    // Reached by every break above. Where asserts are compiled out, the argument's plain text
    // stands in, without width or precision.
    reportMismatch(d, &arg);
    return arg.objectText();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number at i; -1 when there is none.
int readNumber(std::string_view fmt, size_t &i) {
    if (i >= fmt.size() || !isDigit(fmt[i]))
        return -1;
    long long n = 0;
    while (i < fmt.size() && isDigit(fmt[i])) {
        // Capping at 1048576 on every step keeps n from overflowing on a long run of digits and
        // bounds the padding a format can ask for. All digits are still consumed.
        n = std::min<long long>(n * 10 + (fmt[i] - '0'), 1 << 20);
        ++i;
    }
    return static_cast<int>(n);
}

// Walks one format text once. It holds a view and a reference, so text and arguments must outlive
// it, and next_ is not reset between runs.
class Interpreter {
public:
    Interpreter(std::string_view fmt, const std::vector<FormatArgument> &args) : fmt_(fmt), args_(args) {}

    std::string run() {
        std::string out;
        out.reserve(fmt_.size() + 16 * args_.size());
        size_t i = 0;
        while (i < fmt_.size()) {
            size_t pct = fmt_.find('%', i);
            if (pct == std::string_view::npos) {
                out.append(fmt_.substr(i));
                break;
            }
            out.append(fmt_.substr(i, pct - i));
            // directive() returns the first unread offset, which is always past pct, so the loop
            // moves on.
            i = directive(pct, out);
        }
        return out;
    }

private:
    // Takes the argument at an explicit 1-based position, or the next one.
    const FormatArgument *take(int position) {
        // An explicit position leaves next_ alone: in "%2$@ %@" the second directive takes the
        // first argument.
        size_t index = position > 0 ? static_cast<size_t>(position - 1) : next_++;
        if (index >= args_.size()) {
            assert(false && "format: fewer arguments than directives");
            return nullptr;
        }
        return &args_[index];
    }

    // A "*" width or precision: an integer argument.
    std::optional<int64_t> starArgument(size_t &i) {
        // On entry i is at the "*". Digits after it are a position only if "$" follows, as in
        // "*3$"; otherwise i returns to just behind the star and the next argument is used.
        size_t save = ++i;
        int position = readNumber(fmt_, i);
        if (position <= 0 || i >= fmt_.size() || fmt_[i] != '$') {
            i = save;
            position = 0;
        } else {
            ++i;
        }
        const FormatArgument *a = take(position);
        if (!a)
            return std::nullopt;
        // The argument has been taken all the same, so later directives keep their places.
        if (!isIntegerKind(a->kind())) {
            assert(false && "format: \"*\" needs an integer argument");
            return std::nullopt;
        }
        return a->signedValue();
    }

    size_t directive(size_t pct, std::string &out) {
        size_t i = pct + 1;
        if (i < fmt_.size() && fmt_[i] == '%') {
            out += '%';
            return i + 1;
        }
        Directive d;
        int position = 0;
        {
            // Leading digits may be a position or a width, and only a "$" tells. In "%05d" the 05
            // is read, then given back, so that the 0 can be parsed as a flag and the 5 as the
            // width.
            size_t save = i;
            int n = readNumber(fmt_, i);
            if (n > 0 && i < fmt_.size() && fmt_[i] == '$') {
                position = n;
                ++i;
            } else {
                i = save;
            }
        }
        while (i < fmt_.size() && std::string_view("-+ #0").find(fmt_[i]) != std::string_view::npos)
            d.flags += fmt_[i++];
        if (i < fmt_.size() && fmt_[i] == '*') {
            // A star width is taken before the value: "%*d" with 5 and 42 pads 42 to five columns.
            auto w = starArgument(i);
            // As in C, a negative star width means left alignment: -6 becomes the "-" flag and
            // width 6.
            if (w && *w < 0) {
                d.flags += '-';
                d.width = static_cast<int>(std::min<int64_t>(-*w, 1 << 20));
            } else if (w) {
                d.width = static_cast<int>(std::min<int64_t>(*w, 1 << 20));
            }
        } else {
            d.width = readNumber(fmt_, i);
        }
        if (i < fmt_.size() && fmt_[i] == '.') {
            ++i;
            if (i < fmt_.size() && fmt_[i] == '*') {
                auto p = starArgument(i);
                // As in C, a negative star precision counts as not given.
                d.precision = p && *p >= 0 ? static_cast<int>(std::min<int64_t>(*p, 1 << 20)) : -1;
            } else {
                // A "." without digits means precision 0, so the -1 from readNumber is raised to
                // 0.
                d.precision = std::max(readNumber(fmt_, i), 0);
            }
        }
        while (i < fmt_.size() && std::string_view("hlqLjzt").find(fmt_[i]) != std::string_view::npos)
            d.length += fmt_[i++];
        // These modifiers all select the full 64 bits, so they share one spelling.
        if (d.length == "q" || d.length == "j" || d.length == "z" || d.length == "t" || d.length == "L")
            d.length = "ll";
        if (i >= fmt_.size()) {
            // A lone "%" at the end prints as written.
            out.append(fmt_.substr(pct));
            return i;
        }
        d.conversion = fmt_[i++];
        // An unknown letter is printed as written and takes no value argument: "%y" stays "%y".
        if (std::string_view("@diuxXocCspfFeEgGaA").find(d.conversion) == std::string_view::npos) {
            out.append(fmt_.substr(pct, i - pct));
            return i;
        }
        // With too few arguments, take() returns null and the directive adds nothing to the
        // output.
        if (const FormatArgument *arg = take(position))
            out += convert(d, *arg);
        return i;
    }

    std::string_view fmt_;
    const std::vector<FormatArgument> &args_;
    size_t next_ = 0;
};

} // namespace

// A fresh Interpreter per call makes argument counting start at the first one.
std::string formatArguments(std::string_view fmt, const std::vector<FormatArgument> &args) {
    return Interpreter(fmt, args).run();
}

} // namespace platform
