// Character sets of URL components and percent-encoding.
#include <foundation/text.h>
#include <foundation/url.h>

namespace platform {

namespace {

constexpr std::string_view kAlphaNumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kSubDelimiters = "!$&'()*+,;=";

// Each named set below starts from these letters, digits and "-._~". None of them contains "%", so
// percentEncode turns a literal "%" into "%25", and text that is already encoded gets encoded a
// second time.
URLCharacterSet unreservedPlus(std::string_view more) {
    return URLCharacterSet::fromCharacters(kAlphaNumeric).adding("-._~").adding(more);
}

} // namespace

URLCharacterSet URLCharacterSet::fromCharacters(std::string_view characters) {
    return URLCharacterSet().adding(characters);
}

bool URLCharacterSet::contains(char c) const {
    auto u = static_cast<unsigned char>(c);
    // Where char is signed, a byte such as 0xC3 is negative, so it is cast before it serves as an
    // index. Bytes from 128 up are outside every set and so always get escaped.
    return u < 128 && allowed_.test(u);
}

// Works on a copy, so the shared sets below stay as they are and calls can be chained.
URLCharacterSet URLCharacterSet::adding(std::string_view characters) const {
    URLCharacterSet copy = *this;
    for (char c : characters) {
        // A non-ASCII byte is passed over silently; asking for one does not make it allowed.
        if (auto u = static_cast<unsigned char>(c); u < 128)
            copy.allowed_.set(u);
    }
    return copy;
}

URLCharacterSet URLCharacterSet::removing(std::string_view characters) const {
    URLCharacterSet copy = *this;
    for (char c : characters) {
        if (auto u = static_cast<unsigned char>(c); u < 128)
            copy.allowed_.reset(u);
    }
    return copy;
}

const URLCharacterSet &URLCharacterSet::unreserved() {
    // Built on the first call and kept until exit, so callers may hold the reference; the language
    // makes this first initialization safe across threads.
    static const URLCharacterSet set = unreservedPlus("");
    return set;
}

const URLCharacterSet &URLCharacterSet::userAllowed() {
    static const URLCharacterSet set = unreservedPlus(kSubDelimiters);
    return set;
}

const URLCharacterSet &URLCharacterSet::passwordAllowed() {
    static const URLCharacterSet set = unreservedPlus(kSubDelimiters);
    return set;
}

const URLCharacterSet &URLCharacterSet::hostAllowed() {
    static const URLCharacterSet set = unreservedPlus(kSubDelimiters).adding("[]:");
    return set;
}

const URLCharacterSet &URLCharacterSet::pathAllowed() {
    // "/" is allowed so that a whole path can be encoded in one go. For a single segment that may
    // hold a slash, take it out first with removing("/").
    static const URLCharacterSet set = unreservedPlus(kSubDelimiters).adding(":@/");
    return set;
}

const URLCharacterSet &URLCharacterSet::queryAllowed() {
    // "&", "=" and "+" come in with the sub-delimiters, so "a&b" passes unchanged; a single query
    // value needs a set without them.
    static const URLCharacterSet set = unreservedPlus(kSubDelimiters).adding(":@/?");
    return set;
}

const URLCharacterSet &URLCharacterSet::fragmentAllowed() {
    static const URLCharacterSet set = unreservedPlus(kSubDelimiters).adding(":@/?");
    return set;
}

std::string percentEncode(std::string_view text, const URLCharacterSet &allowed) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (allowed.contains(c)) {
            out += c;
        } else {
            // Escapes go byte by byte, so a character of several bytes yields several escapes: "é"
            // is C3 A9 and becomes "%C3%A9".
            auto u = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

// Fails as a whole: one bad escape yields no text at all. "+" is kept as a plus, not read as a
// space.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: in "%4" i + 2 is 2 with size 2, which is refused, while "%41"
        // has size 3 and passes.
        if (i + 2 >= text.size())
            return std::nullopt;
        int hi = platform::hexDigitValue(text[i + 1]), lo = platform::hexDigitValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Checked on the finished bytes, since one character may be spread over several escapes.
    if (!isValidUTF8(out))
        return std::nullopt;
    return out;
}

} // namespace platform
