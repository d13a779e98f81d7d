// Regular expressions on ICU's engine, with the platform's pattern syntax.
//
// Invariants: nothing throws. A pattern that does not compile is an Error (QOBGeneralErrorDomain,
// kFormattingError) carrying ICU's message and the offset; every match runs under ICU's time limit in
// engine steps (deterministic; default 200, about 0.2 s), and running out is an Error too, so no
// pattern can stall a queue. Ranges are in UTF-16 units of the subject text. A Regex is immutable and
// safe to share between threads.
#pragma once

#include <foundation/result.h>
#include <foundation/text.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr int64_t kRegexPatternError = kFormattingError;
inline constexpr int64_t kRegexTimeOutError = 2049;
// Information keys of a compile error.
inline constexpr const char *kRegexPatternKey = "QOBInvalidValue";
inline constexpr const char *kRegexOffsetKey = "QOBRegexErrorOffset";

enum RegexOptions : unsigned {
    kRegexNone = 0,
    kRegexCaseInsensitive = 1u << 0,
    // "." matches line terminators too.
    kRegexDotMatchesLineSeparators = 1u << 1,
    // "^" and "$" match at every line.
    kRegexAnchorsMatchLines = 1u << 2,
};
inline RegexOptions operator|(RegexOptions a, RegexOptions b) {
    return static_cast<RegexOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

struct RegexMatch {
    // Range of the whole match (group 0) and of each group; a group that took no part has a range
    // that is not found.
    std::vector<TextRange> groups;
    // The text of each group ("" for a group that took no part).
    std::vector<std::string> texts;

    TextRange range() const { return groups.empty() ? TextRange{} : groups[0]; }
    const std::string &text() const { return texts.at(0); }
};

class Regex {
public:
    static Result<Regex> compile(std::string_view pattern, RegexOptions options = kRegexNone);
    // Quotes a literal so that it matches only itself (host names inside patterns).
    static std::string escape(std::string_view text);

    static constexpr int kDefaultTimeLimit = 200;
    // A limit in ICU's time units (engine steps); 0 means none and is for trusted patterns only.
    Regex withTimeLimit(int limit) const;
    int timeLimit() const { return timeLimit_; }
    const std::string &pattern() const;

    // Match anywhere in the text: the first match, or none.
    Result<std::optional<RegexMatch>> firstMatch(std::string_view text) const;
    Result<std::vector<RegexMatch>> allMatches(std::string_view text) const;
    // A match must start at the start of the text (prefix match).
    Result<std::optional<RegexMatch>> prefixMatch(std::string_view text) const;
    // The match must cover the whole text.
    Result<bool> matchesWhole(std::string_view text) const;
    Result<bool> matchesAnywhere(std::string_view text) const;
    Result<size_t> numberOfMatches(std::string_view text) const;
    // Replaces every match with a template where "$1" names a group and "\$" a dollar sign.
    Result<std::string> replacingMatches(std::string_view text, std::string_view replacement) const;

    Regex(const Regex &) = default;
    Regex &operator=(const Regex &) = default;
    Regex(Regex &&) noexcept = default;
    Regex &operator=(Regex &&) noexcept = default;
    ~Regex();

private:
    struct Compiled;
    explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
    int timeLimit_ = kDefaultTimeLimit;
};

} // namespace platform
