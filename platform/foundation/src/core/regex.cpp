// Regular expressions on ICU's RegexPattern. The compiled pattern is shared and immutable; every
// operation makes its own RegexMatcher, which carries the time limit.
#include <foundation/regex.h>

#include <unicode/regex.h>

#include <cctype>

namespace platform {

// Compiles patterns with ICU and runs them over UTF-8 text to find, test, count or replace
// matches. Copies of a Regex share one Compiled and may differ in time limit. The operations that
// call ICU convert the text to UTF-16 in a RegexRun, check ok(), run the matcher and check its
// status before using the result. Match ranges therefore count UTF-16 units, not bytes: in éa with
// a precomposed é, the a starts at 1.
struct Regex::Compiled {
    std::string pattern;
    std::unique_ptr<icu::RegexPattern> icu;
};

Regex::~Regex() = default;

namespace {

icu::UnicodeString unicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string utf8Of(const icu::UnicodeString &s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Running out of stack is reported under the same code as running out of time, so a caller handles
// both as a pattern too costly for the text.
Error matchError(const std::string &pattern, UErrorCode status) {
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW)
        return Error::make(kGeneralErrorDomain, kRegexTimeOutError,
                           "The pattern \"" + pattern + "\" ran out of time (" + u_errorName(status) + ")")
            .setInfo(kRegexPatternKey, Value(pattern));
    return Error::make(kGeneralErrorDomain, kFormattingError,
                       "Matching the pattern \"" + pattern + "\" failed (" + u_errorName(status) + ")")
        .setInfo(kRegexPatternKey, Value(pattern));
}

// Reads the match the matcher stands on, so it may only follow a successful find, lookingAt or
// matches. Entry 0 is the whole match and entry g is group g.
RegexMatch currentMatch(const icu::RegexMatcher &matcher, const icu::UnicodeString &input) {
    RegexMatch m;
    UErrorCode status = U_ZERO_ERROR;
    int32_t groups = matcher.groupCount();
    for (int32_t g = 0; g <= groups; ++g) {
        int32_t start = matcher.start(g, status);
        int32_t end = matcher.end(g, status);
        // A group that took no part has start -1 and gets an empty entry, which keeps the indexes
        // in step: for (a)|(b) on b, entry 1 is empty and entry 2 is b.
        if (U_FAILURE(status) || start < 0) {
            m.groups.push_back(TextRange{});
            m.texts.emplace_back();
            // ICU calls do nothing when handed a failed status, so leaving it set would blank the
            // groups that follow.
            status = U_ZERO_ERROR;
            continue;
        }
        m.groups.push_back(TextRange{static_cast<size_t>(start), static_cast<size_t>(end - start)});
        m.texts.push_back(utf8Of(input.tempSubStringBetween(start, end)));
    }
    return m;
}

// Holds the subject text and a matcher over it for one operation.
class RegexRun {
public:
    RegexRun(const icu::RegexPattern &pattern, std::string_view text, int timeLimit) : input_(unicode(text)) {
        UErrorCode status = U_ZERO_ERROR;
        matcher_.reset(pattern.matcher(input_, status));
        if (U_SUCCESS(status) && matcher_)
            matcher_->setTimeLimit(timeLimit, status);
        // A null matcher is turned into an error, so ok() also promises that matcher() has
        // something to return.
        status_ = matcher_ ? status : U_MEMORY_ALLOCATION_ERROR;
    }
    bool ok() const { return U_SUCCESS(status_); }
    UErrorCode status() const { return status_; }
    icu::RegexMatcher &matcher() { return *matcher_; }
    const icu::UnicodeString &input() const { return input_; }

private:
    // The matcher refers to this string and doesn't copy it. It must stay declared before
    // matcher_, so that it is destroyed after it, and a RegexRun must not be moved once built.
    icu::UnicodeString input_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
    UErrorCode status_ = U_ZERO_ERROR;
};

} // namespace

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
    uint32_t flags = 0;
    if (options & kRegexCaseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options & kRegexDotMatchesLineSeparators)
        flags |= UREGEX_DOTALL;
    if (options & kRegexAnchorsMatchLines)
        flags |= UREGEX_MULTILINE;
    // Receives the position of a syntax error, which goes into both the message and the error's
    // info.
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(unicode(pattern), flags, parseError, status));
    if (U_FAILURE(status) || !compiled) {
        std::string text(pattern);
        return Error::make(kGeneralErrorDomain, kRegexPatternError,
                           "The pattern \"" + text + "\" is invalid: " + u_errorName(status) + " at offset " +
                               std::to_string(parseError.offset))
            .setInfo(kRegexPatternKey, Value(text))
            .setInfo(kRegexOffsetKey, Value(static_cast<int64_t>(parseError.offset)));
    }
    return Regex(std::make_shared<const Compiled>(Compiled{std::string(pattern), std::move(compiled)}));
}

std::string Regex::escape(std::string_view text) {
    std::string out;
    // Room for the worst case, a backslash before every byte.
    out.reserve(text.size() * 2);
    for (char c : text) {
        // Bytes from 0x80 up are parts of longer UTF-8 characters and pass through untouched. a.b
        // becomes a\.b.
        auto u = static_cast<unsigned char>(c);
        // A backslash before any ASCII punctuation is a literal in ICU's syntax; before a letter or
        // digit it would mean something else, so those stay bare.
        if (u < 0x80 && !std::isalnum(u) && c != ' ')
            out += '\\';
        out += c;
    }
    return out;
}

Regex Regex::withTimeLimit(int limit) const {
    Regex copy = *this;
    // Zero means no limit to ICU, and negative limits are treated the same way.
    copy.timeLimit_ = limit < 0 ? 0 : limit;
    return copy;
}

const std::string &Regex::pattern() const { return compiled_->pattern; }

Result<std::optional<RegexMatch>> Regex::firstMatch(std::string_view text) const {
    RegexRun run(*compiled_->icu, text, timeLimit_);
    if (!run.ok())
        return matchError(pattern(), run.status());
    UErrorCode status = U_ZERO_ERROR;
    bool found = run.matcher().find(0, status);
    if (U_FAILURE(status))
        return matchError(pattern(), status);
    if (!found)
        return std::optional<RegexMatch>();
    return std::optional<RegexMatch>(currentMatch(run.matcher(), run.input()));
}

Result<std::vector<RegexMatch>> Regex::allMatches(std::string_view text) const {
    RegexRun run(*compiled_->icu, text, timeLimit_);
    if (!run.ok())
        return matchError(pattern(), run.status());
    std::vector<RegexMatch> matches;
    UErrorCode status = U_ZERO_ERROR;
    // find returns false on an error as well as at the end, hence the check after the loop. ICU
    // steps past empty matches itself: a* on ba gives an empty match at 0, a at 1 and an empty one
    // at 2.
    while (run.matcher().find(status)) {
        matches.push_back(currentMatch(run.matcher(), run.input()));
    }
    if (U_FAILURE(status))
        return matchError(pattern(), status);
    return matches;
}

// The match must begin at the start of the text but may end early: \d+ on 12ab gives 12.
Result<std::optional<RegexMatch>> Regex::prefixMatch(std::string_view text) const {
    RegexRun run(*compiled_->icu, text, timeLimit_);
    if (!run.ok())
        return matchError(pattern(), run.status());
    UErrorCode status = U_ZERO_ERROR;
    bool found = run.matcher().lookingAt(status);
    if (U_FAILURE(status))
        return matchError(pattern(), status);
    if (!found)
        return std::optional<RegexMatch>();
    return std::optional<RegexMatch>(currentMatch(run.matcher(), run.input()));
}

// Asks ICU for a match that covers all the text, which isn't the same as checking how far
// firstMatch got: a|ab covers ab here, while firstMatch stops at a.
Result<bool> Regex::matchesWhole(std::string_view text) const {
    RegexRun run(*compiled_->icu, text, timeLimit_);
    if (!run.ok())
        return matchError(pattern(), run.status());
    UErrorCode status = U_ZERO_ERROR;
    bool found = run.matcher().matches(status);
    if (U_FAILURE(status))
        return matchError(pattern(), status);
    return found;
}

Result<bool> Regex::matchesAnywhere(std::string_view text) const {
    PLATFORM_TRY_ASSIGN(auto match, firstMatch(text));
    return match.has_value();
}

// Collects the full matches, texts included, and then counts them.
Result<size_t> Regex::numberOfMatches(std::string_view text) const {
    PLATFORM_TRY_ASSIGN(auto matches, allMatches(text));
    return matches.size();
}

// The replacement is an ICU template: $1 inserts group 1, and a literal dollar sign needs a
// backslash.
Result<std::string> Regex::replacingMatches(std::string_view text, std::string_view replacement) const {
    RegexRun run(*compiled_->icu, text, timeLimit_);
    if (!run.ok())
        return matchError(pattern(), run.status());
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = run.matcher().replaceAll(unicode(replacement), status);
    if (U_FAILURE(status)) {
        // Timeouts and stack overflows are put down to the pattern, other failures to the
        // replacement text.
        if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW)
            return matchError(pattern(), status);
        return Error::make(kGeneralErrorDomain, kRegexPatternError,
                           "The replacement \"" + std::string(replacement) +
                               "\" is invalid: " + u_errorName(status));
    }
    return utf8Of(out);
}

} // namespace platform
