// Parsing and evaluating in-memory predicates.
#include <foundation/predicate.h>

#include <foundation/error.h>
#include <foundation/regex.h>
#include <foundation/sort_descriptor.h>

#include "icu_text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

// Turns a predicate string such as name BEGINSWITH[cd] %@ AND age == 30 into a tree of nodes and
// tests that tree against values. Parser reads one token at a time by recursive descent, takes %K
// and %@ from the argument list as it meets them, and prepares right-hand text once: it folds it,
// cuts LIKE patterns and compiles regexes. Evaluation walks the tree without changing it, asks a
// lookup for the left key paths it reaches, folds left text under the same options and compares. A
// cache that lives for one evaluation spares repeated lookups and folds.
enum class Op { Equal, NotEqual, Contains, BeginsWith, EndsWith, Like, Matches };

// Errors the parser finds itself share this one code and differ only in text. A bad MATCHES
// pattern instead passes on the error that Regex::compile gave.
Error predicateError(std::string text) {
    return Error::make(kGeneralErrorDomain, kFormattingError, std::move(text));
}

} // namespace

namespace detail {

// A LIKE pattern unit: a literal character or `?`.
struct Unit {
    // Zero and never compared when any is set.
    char32_t c;
    bool any;
};
using Segment = std::vector<Unit>;

} // namespace detail

// One step of the tree. Parser gives And and Or nodes two or more children, a Not node exactly one
// and a Compare node none; evaluateNode reads children[0] of a Not without a check, so code that
// builds nodes must keep to this.
struct Predicate::Node {
    enum class Kind { And, Or, Not, Compare } kind = Kind::Compare;
    std::vector<std::shared_ptr<const Node>> children;
    // Compare: the left key path (or a constant when leftIsKey is false), the right constant.
    bool leftIsKey = true;
    std::string keyPath;
    Value leftConstant;
    // Kept beside foldedRight because numbers and other non-text values are compared through it,
    // and because its type decides whether the text comparison applies.
    Value right;
    Op op = Op::Equal;
    bool caseInsensitive = false;
    bool diacriticInsensitive = false;
    // Folded under this node's own two options, so left text must be folded under the same ones
    // before the two are compared.
    std::u32string foldedRight;                // the right text folded once
    std::vector<detail::Segment> likeSegments; // LIKE: the right text cut at its stars once
    // Set for MATCHES only.
    std::optional<Regex> regex;
};

// Gives text as code points ready for a plain comparison. With the diacritic option, é decomposes
// to e plus a combining accent, the accent is dropped and e is left; with the case option too, É
// also ends as e. With neither option the code points come back unchanged, so a precomposed é and
// a decomposed one stay different.
std::u32string foldForComparison(std::string_view text, bool caseInsensitive, bool diacriticInsensitive) {
    // ASCII has no marks to remove and folds as it lowercases: most names take this road.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::u32string out(text.size(), U'\0');
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            // Capital and small ASCII letters lie 32 apart: 'A' is 65 and becomes 97, 'a'.
            out[i] = caseInsensitive && c >= 'A' && c <= 'Z' ? c + 32 : c;
        }
        return out;
    }
    icu::UnicodeString s = icu_text::unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    if (diacriticInsensitive) {
        // NFD splits a letter from its marks, which is what lets the loop below drop the marks
        // alone. If ICU reports a failure here, s keeps its marks and the rest still runs.
        const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString decomposed = nfd->normalize(s, status);
            if (U_SUCCESS(status)) {
                icu::UnicodeString bare;
                for (int32_t i = 0; i < decomposed.length();) {
                    UChar32 c = decomposed.char32At(i);
                    if (u_charType(c) != U_NON_SPACING_MARK)
                        bare.append(c);
                    // A code point above U+FFFF takes two UTF-16 units, so the step is 1 or 2; a
                    // fixed step of 1 would read the second half of a pair as a character.
                    i += U16_LENGTH(c);
                }
                s = bare;
            }
        }
    }
    if (caseInsensitive)
        s.foldCase();
    std::u32string out;
    out.reserve(static_cast<size_t>(s.length()));
    for (int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return out;
}

namespace detail {

// Both sides must already be folded alike, as the comparison is exact.
bool unitMatches(const Unit &u, char32_t c) { return u.any || u.c == c; }

// Tells whether segment fits text at position at. An empty segment fits anywhere up to and
// including the end, which is what makes a leading, trailing or doubled star work.
bool segmentAt(std::u32string_view text, size_t at, const Segment &segment) {
    if (at + segment.size() > text.size())
        return false;
    for (size_t i = 0; i < segment.size(); ++i)
        if (!unitMatches(segment[i], text[at + i]))
            return false;
    return true;
}

// A LIKE pattern cut at its stars once, so each evaluation only matches.
std::vector<Segment> likeSegments(std::u32string_view pattern) {
    // Starts with one empty segment and adds one per unescaped star, so there is always one more
    // segment than stars: a*b? gives [a] and [b, any], a lone * gives two empty ones, and an empty
    // pattern gives one empty one.
    std::vector<Segment> segments(1);
    for (size_t i = 0; i < pattern.size(); ++i) {
        char32_t c = pattern[i];
        // A backslash makes the next character literal, so \* matches a star. One at the very end
        // has nothing to escape and stands for itself. Quoted strings in a predicate lose one
        // level of backslashes in Parser::next first, so there it takes two to get one here.
        if (c == U'\\' && i + 1 < pattern.size())
            segments.back().push_back({pattern[++i], false});
        else if (c == U'*')
            segments.emplace_back();
        else if (c == U'?')
            segments.back().push_back({0, true});
        else
            segments.back().push_back({c, false});
    }
    return segments;
}

// Pins the first segment to the start and the last to the end, then places the middle ones between
// them. For foobar against f*o?a*r, f takes position 0 and r position 5; o?a fails at 1 (oob) and
// fits at 2 (oba), which ends at 5, just where r begins, so the text matches.
bool likeMatchesSegments(std::u32string_view text, const std::vector<Segment> &segments) {
    // Without a star the pattern must cover the whole text, so the lengths have to be equal.
    if (segments.size() == 1)
        return segments[0].size() == text.size() && segmentAt(text, 0, segments[0]);
    const Segment &first = segments.front(), &last = segments.back();
    // The length check comes first: it keeps the two ends from sharing characters, so ab*ba
    // doesn't match aba (2 + 2 > 3), and it keeps the subtraction below from wrapping under zero.
    if (first.size() + last.size() > text.size() || !segmentAt(text, 0, first) ||
        !segmentAt(text, text.size() - last.size(), last))
        return false;
    // Runs between stars, each found leftmost after the one before, within what the last run leaves.
    size_t at = first.size();
    const size_t end = text.size() - last.size();
    for (size_t s = 1; s + 1 < segments.size(); ++s) {
        const Segment &segment = segments[s];
        bool found = false;
        // Taking the leftmost fit leaves the most room for the segments after it, so no earlier
        // choice ever has to be undone.
        for (; at + segment.size() <= end; ++at)
            if (segmentAt(text, at, segment)) {
                found = true;
                break;
            }
        if (!found)
            return false;
        at += segment.size();
    }
    return true;
}

} // namespace detail

// Cuts the pattern on each call and folds nothing: a caller that wants case or marks ignored must
// fold both arguments first. Predicates use the segments stored in their node instead.
bool likeMatches(std::u32string_view text, std::u32string_view pattern) {
    return detail::likeMatchesSegments(text, detail::likeSegments(pattern));
}

namespace {

// ---- Parsing ----

struct Token {
    enum class Kind { End, Word, String, Number, KeyArg, ValueArg, Open, Close, Operator } kind = Kind::End;
    // For a String the contents without quotes and escapes, for an argument the conversion itself,
    // and empty for End.
    std::string text;
};

// Reads one predicate. The grammar, loosest first, is OR, AND, NOT or a group in parentheses, then
// a single comparison. It holds only views of the format and the arguments, so both must outlive
// it; what goes into the nodes is copied.
class Parser {
public:
    Parser(std::string_view format, const std::vector<Value> &arguments) : text_(format), args_(arguments) {}

    Result<std::shared_ptr<const Predicate::Node>> parse() {
        PLATFORM_TRY_ASSIGN(auto node, parseOr());
        // What is left after a complete expression is an error, so a == 1 b == 2 is turned down
        // instead of being cut short after the first comparison.
        PLATFORM_TRY_ASSIGN(Token t, next());
        if (t.kind != Token::Kind::End)
            return predicateError("unexpected \"" + t.text + "\" in predicate");
        return node;
    }

private:
    // Gives the token that peek set aside, if there is one, and otherwise cuts a new one from the
    // text. At the end it gives End again on each call.
    Result<Token> next() {
        if (peeked_) {
            Token t = std::move(*peeked_);
            peeked_.reset();
            return t;
        }
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])))
            ++at_;
        if (at_ >= text_.size())
            return Token{};
        char c = text_[at_];
        if (c == '(' || c == ')') {
            ++at_;
            return Token{c == '(' ? Token::Kind::Open : Token::Kind::Close, std::string(1, c)};
        }
        if (c == '%') {
            if (at_ + 1 >= text_.size())
                return predicateError("a lone % in predicate");
            char k = text_[at_ + 1];
            // Moves past both characters before the letter is looked at, so %K and %@ are consumed
            // as one token.
            at_ += 2;
            if (k == 'K')
                return Token{Token::Kind::KeyArg, "%K"};
            if (k == '@')
                return Token{Token::Kind::ValueArg, "%@"};
            return predicateError(std::string("unknown conversion %") + k);
        }
        if (c == '"' || c == '\'') {
            std::string out;
            for (++at_; at_ < text_.size() && text_[at_] != c; ++at_) {
                // Skips the backslash and takes the next character as it is, so \" doesn't close
                // the string and \n gives a plain n, not a line break.
                if (text_[at_] == '\\' && at_ + 1 < text_.size())
                    ++at_;
                out += text_[at_];
            }
            if (at_ >= text_.size())
                return predicateError("unterminated string in predicate");
            ++at_;
            return Token{Token::Kind::String, out};
        }
        if ((c == '|' || c == '&') && at_ + 1 < text_.size() && text_[at_ + 1] == c) {
            at_ += 2;
            return Token{Token::Kind::Operator, std::string(2, c)};
        }
        // Cuts =, !, < and > with an optional = after them. Of these only =, == and != are known
        // to parseComparison, which reports the others as unknown operators.
        if (c == '=' || c == '!' || c == '<' || c == '>') {
            std::string op(1, c);
            ++at_;
            if (at_ < text_.size() && text_[at_] == '=')
                op += text_[at_++];
            return Token{Token::Kind::Operator, op};
        }
        // A minus sign is taken only as the first character. Since this comes before the word
        // branch, a key path can't start with a digit.
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
            size_t start = at_++;
            while (at_ < text_.size() &&
                   (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.'))
                ++at_;
            return Token{Token::Kind::Number, std::string(text_.substr(start, at_ - start))};
        }
        // Brackets belong to a word, so CONTAINS[cd] arrives as one token and parseComparison
        // splits off the options.
        size_t start = at_;
        while (at_ < text_.size() &&
               (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.' ||
                text_[at_] == '_' || text_[at_] == '[' || text_[at_] == ']'))
            ++at_;
        // Nothing was taken, so the character can't start a token. Without this check the same
        // empty word would come back for ever.
        if (start == at_)
            return predicateError(std::string("unexpected character '") + c + "' in predicate");
        return Token{Token::Kind::Word, std::string(text_.substr(start, at_ - start))};
    }

    // Shows the next token without consuming it; the following next() returns the same one. at_ is
    // already past it by then, so text must not be read directly while a token is set aside.
    Result<Token> peek() {
        if (!peeked_) {
            PLATFORM_TRY_ASSIGN(Token t, next());
            peeked_ = std::move(t);
        }
        return *peeked_;
    }

    // Compares without regard to case, but word itself must be given in capitals. The kind check
    // keeps a quoted "and" from being read as the joining word.
    static bool isWord(const Token &t, const char *word) {
        if (t.kind != Token::Kind::Word || t.text.size() != std::char_traits<char>::length(word))
            return false;
        for (size_t i = 0; i < t.text.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(t.text[i])) != word[i])
                return false;
        return true;
    }

    // Parses a run of sides joined by one word. An OR takes whole AND runs as its sides, and an
    // AND takes unary expressions, which is what makes AND bind tighter: a OR b AND c becomes
    // Or(a, And(b, c)), where the letters stand for comparisons.
    Result<std::shared_ptr<const Predicate::Node>> parseJoined(Predicate::Node::Kind kind, const char *word) {
        auto parseSide = [&]() -> Result<std::shared_ptr<const Predicate::Node>> {
            return kind == Predicate::Node::Kind::Or ? parseJoined(Predicate::Node::Kind::And, "AND")
                                                     : parseUnary();
        };
        PLATFORM_TRY_ASSIGN(auto first, parseSide());
        std::vector<std::shared_ptr<const Predicate::Node>> children{first};
        for (;;) {
            PLATFORM_TRY_ASSIGN(Token t, peek());
            const bool symbol = (kind == Predicate::Node::Kind::Or && t.text == "||") ||
                                (kind == Predicate::Node::Kind::And && t.text == "&&");
            if (!isWord(t, word) && !symbol)
                break;
            (void)next();
            PLATFORM_TRY_ASSIGN(auto side, parseSide());
            children.push_back(side);
        }
        // With no joining word the side is passed up as it is, so a single comparison gets no And
        // or Or node around it.
        if (children.size() == 1)
            return first;
        auto node = std::make_shared<Predicate::Node>();
        node->kind = kind;
        node->children = std::move(children);
        return std::shared_ptr<const Predicate::Node>(node);
    }

    Result<std::shared_ptr<const Predicate::Node>> parseOr() {
        return parseJoined(Predicate::Node::Kind::Or, "OR");
    }

    // NOT applies to the next unary expression only: NOT a == 1 AND b == 2 is read as (NOT a == 1)
    // AND b == 2. Parentheses start over at parseOr and widen its reach.
    Result<std::shared_ptr<const Predicate::Node>> parseUnary() {
        PLATFORM_TRY_ASSIGN(Token t, peek());
        if (isWord(t, "NOT")) {
            (void)next();
            PLATFORM_TRY_ASSIGN(auto inner, parseUnary());
            auto node = std::make_shared<Predicate::Node>();
            node->kind = Predicate::Node::Kind::Not;
            node->children.push_back(inner);
            return std::shared_ptr<const Predicate::Node>(node);
        }
        if (t.kind == Token::Kind::Open) {
            (void)next();
            PLATFORM_TRY_ASSIGN(auto inner, parseOr());
            PLATFORM_TRY_ASSIGN(Token close, next());
            if (close.kind != Token::Kind::Close)
                return predicateError("missing ) in predicate");
            return inner;
        }
        return parseComparison();
    }

    // Hands out the arguments from left to right, one list for both conversions: %K == %@ takes
    // the first as key and the second as value. Operands must therefore be parsed in the order
    // they are written.
    Result<Value> argument() {
        if (argAt_ >= args_.size())
            return predicateError("the predicate format has more conversions than arguments");
        return args_[argAt_++];
    }

    // An operand: a key path (true) or a constant.
    Result<std::pair<bool, Value>> operand() {
        PLATFORM_TRY_ASSIGN(Token t, next());
        switch (t.kind) {
        case Token::Kind::KeyArg: {
            // The argument has to be text because parseComparison dereferences asText() for every
            // key operand without checking it again.
            PLATFORM_TRY_ASSIGN(Value key, argument());
            if (!key.isText())
                return predicateError("a %K argument is not text");
            return std::pair<bool, Value>{true, key};
        }
        case Token::Kind::ValueArg: {
            PLATFORM_TRY_ASSIGN(Value v, argument());
            return std::pair<bool, Value>{false, v};
        }
        case Token::Kind::String:
            return std::pair<bool, Value>{false, Value(t.text)};
        case Token::Kind::Number:
            if (t.text.find('.') != std::string::npos)
                return std::pair<bool, Value>{false, Value(std::stod(t.text))};
            return std::pair<bool, Value>{false, Value(static_cast<int64_t>(std::stoll(t.text)))};
        // A bare word is a key path, never text. On the right of an operator it is refused, so
        // name == Anna needs quotes around Anna.
        case Token::Kind::Word:
            return std::pair<bool, Value>{true, Value(t.text)};
        default:
            return predicateError("an operand is missing in predicate");
        }
    }

    // Reads left operand, operator and right operand, and settles here all that depends on the
    // format alone, so that bad operators, options and patterns surface while parsing and not
    // during evaluation.
    Result<std::shared_ptr<const Predicate::Node>> parseComparison() {
        auto node = std::make_shared<Predicate::Node>();
        PLATFORM_TRY_ASSIGN(auto left, operand());
        node->leftIsKey = left.first;
        if (left.first)
            node->keyPath = *left.second.asText();
        else
            node->leftConstant = left.second;
        PLATFORM_TRY_ASSIGN(Token op, next());
        std::string name = op.text, options;
        // For CONTAINS[cd] the bracket is at 8 of 12 characters, so options is the 12 - 8 - 2 = 2
        // characters from 9 on, cd, and name shrinks to CONTAINS. The check for a closing bracket
        // also rules out a name ending in [, for which that length would wrap.
        if (auto bracket = name.find('['); bracket != std::string::npos) {
            if (name.back() != ']')
                return predicateError("malformed options in \"" + name + "\"");
            options = name.substr(bracket + 1, name.size() - bracket - 2);
            name.resize(bracket);
        }
        // Only the name is raised to capitals, after the options are cut off; the options
        // themselves must be lowercase.
        for (char &c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        static const std::vector<std::pair<const char *, Op>> kOps{{"==", Op::Equal},
                                                                   {"=", Op::Equal},
                                                                   {"!=", Op::NotEqual},
                                                                   {"CONTAINS", Op::Contains},
                                                                   {"BEGINSWITH", Op::BeginsWith},
                                                                   {"ENDSWITH", Op::EndsWith},
                                                                   {"LIKE", Op::Like},
                                                                   {"MATCHES", Op::Matches}};
        bool known = false;
        for (const auto &[text, value] : kOps)
            if (name == text) {
                node->op = value;
                known = true;
            }
        if (!known)
            return predicateError("unknown operator \"" + op.text + "\" in predicate");
        for (char c : options) {
            if (c == 'c')
                node->caseInsensitive = true;
            else if (c == 'd')
                node->diacriticInsensitive = true;
            else
                return predicateError("unknown option \"" + options + "\" in predicate");
        }
        PLATFORM_TRY_ASSIGN(auto right, operand());
        if (right.first)
            return predicateError("the right side of a comparison must be a value");
        node->right = right.second;
        // Must follow the options loop, as the folding depends on the flags set there.
        if (const std::string *text = node->right.asText()) {
            node->foldedRight = foldForComparison(*text, node->caseInsensitive, node->diacriticInsensitive);
            if (node->op == Op::Like)
                node->likeSegments = detail::likeSegments(node->foldedRight);
            if (node->op == Op::Matches) {
                // Compiles the text as written, not the folded form: lowercasing a pattern would
                // turn \D into \d and change its meaning. Case is left to the regex flag.
                PLATFORM_TRY_ASSIGN(
                    Regex regex,
                    Regex::compile(*text, node->caseInsensitive ? kRegexCaseInsensitive : kRegexNone));
                node->regex = std::move(regex);
            }
        } else if (node->op == Op::Matches || node->op == Op::Like || node->op == Op::BeginsWith ||
                   node->op == Op::EndsWith) {
            return predicateError("\"" + op.text + "\" compares text with text");
        }
        return std::shared_ptr<const Predicate::Node>(node);
    }

    std::string_view text_;
    const std::vector<Value> &args_;
    size_t at_ = 0;
    size_t argAt_ = 0;
    std::optional<Token> peeked_;
};

// One evaluation's memory of the last key read and the last text folded, so comparisons of one key
// joined by OR and AND (the name begins with the text, or a word in it does) read and fold it once.
struct EvaluationCache {
    // Points into a node of the tree, so the cache must not outlive the predicate. Null until the
    // first lookup.
    const std::string *key = nullptr;
    // Empty after a lookup that found nothing; that answer is remembered as well.
    std::optional<Value> value;
    const std::string *foldedText = nullptr;
    bool foldedCase = false, foldedDiacritics = false;
    std::u32string folded;

    // Folds text unless it is the same string under the same options as last time. Sameness goes
    // by address, not contents, so whoever puts a new value where the old one was must clear
    // foldedText. The reference returned holds only until the next fold.
    const std::u32string &fold(const std::string &text, const Predicate::Node &n) {
        if (foldedText != &text || foldedCase != n.caseInsensitive ||
            foldedDiacritics != n.diacriticInsensitive) {
            folded = foldForComparison(text, n.caseInsensitive, n.diacriticInsensitive);
            foldedText = &text;
            foldedCase = n.caseInsensitive;
            foldedDiacritics = n.diacriticInsensitive;
        }
        return folded;
    }
};

// Equality by type: two texts compare folded, two numbers as doubles so that 3 equals 3.0, and
// other pairs by Value's own ==.
bool valuesEqual(const Predicate::Node &n, const Value &left, EvaluationCache &cache) {
    if (const std::string *text = left.asText(); text && n.right.isText())
        return cache.fold(*text, n) == n.foldedRight;
    if (left.isNumber() && n.right.isNumber())
        return left.asDouble() == n.right.asDouble();
    return left == n.right;
}

// Compares a single value with the node's right side. Apart from == and !=, the operators are
// false for a left value that isn't text.
bool compareOne(const Predicate::Node &n, const Value &left, EvaluationCache &cache) {
    if (n.op == Op::Equal)
        return valuesEqual(n, left, cache);
    if (n.op == Op::NotEqual)
        return !valuesEqual(n, left, cache);
    const std::string *text = left.asText();
    if (!text)
        return false;
    if (n.op == Op::Matches)
        return n.regex && n.regex->matchesWhole(*text).valueOr(false);
    const std::u32string &folded = cache.fold(*text, n);
    const std::u32string &r = n.foldedRight;
    switch (n.op) {
    case Op::Contains:
        return folded.find(r) != std::u32string::npos;
    case Op::BeginsWith:
        return folded.size() >= r.size() && folded.compare(0, r.size(), r) == 0;
    case Op::EndsWith:
        return folded.size() >= r.size() && folded.compare(folded.size() - r.size(), r.size(), r) == 0;
    case Op::Like:
        return detail::likeMatchesSegments(folded, n.likeSegments);
    default:
        return false;
    }
}

// Evaluates a subtree, stopping at the first child that settles an And or Or, so later keys may
// never be looked up.
bool evaluateNode(const Predicate::Node &n, const Predicate::Lookup &lookup, EvaluationCache &cache) {
    switch (n.kind) {
    case Predicate::Node::Kind::And:
        for (const auto &c : n.children)
            if (!evaluateNode(*c, lookup, cache))
                return false;
        return true;
    case Predicate::Node::Kind::Or:
        for (const auto &c : n.children)
            if (evaluateNode(*c, lookup, cache))
                return true;
        return false;
    case Predicate::Node::Kind::Not:
        return !evaluateNode(*n.children[0], lookup, cache);
    case Predicate::Node::Kind::Compare:
        break;
    }
    const Value *left = &n.leftConstant;
    if (n.leftIsKey) {
        // Compares the paths by content, since two nodes hold their own copies of the same path.
        // Only the last key is kept: a, b, a costs three lookups.
        if (!cache.key || *cache.key != n.keyPath) {
            cache.value = lookup(n.keyPath);
            cache.key = &n.keyPath;
            // The new value may sit at the address of the old one, and fold would then return the
            // old text's result.
            cache.foldedText = nullptr;
        }
        // A key without a value makes its comparison false, != included; a NOT around it makes
        // that true.
        if (!cache.value)
            return false;
        left = &*cache.value;
    }
    // An array passes if at least one item does. CONTAINS then asks for an equal item, not for
    // part of one: an array holding "ab" doesn't contain "a", while the plain text "ab" does. An
    // empty array never passes.
    if (const auto *items = left->asArray()) {
        for (const auto &item : *items)
            if (n.op == Op::Contains ? valuesEqual(n, item, cache) : compareOne(n, item, cache))
                return true;
        return false;
    }
    return compareOne(n, *left, cache);
}

// Gathers left key paths in the order they appear in the tree, each once.
void collectKeyPaths(const Predicate::Node &n, std::vector<std::string> &out) {
    if (n.kind == Predicate::Node::Kind::Compare) {
        if (n.leftIsKey && std::find(out.begin(), out.end(), n.keyPath) == out.end())
            out.push_back(n.keyPath);
        return;
    }
    for (const auto &c : n.children)
        collectKeyPaths(*c, out);
}

} // namespace

// The arguments are needed only during this call. The format is copied so that predicateFormat can
// return it.
Result<Predicate> Predicate::parse(std::string_view format, const std::vector<Value> &arguments) {
    Parser parser(format, arguments);
    PLATFORM_TRY_ASSIGN(auto root, parser.parse());
    return Predicate(std::move(root), std::string(format));
}

// Each call starts with an empty cache, so nothing read from one object is seen when testing the
// next.
bool Predicate::evaluate(const Lookup &lookup) const {
    EvaluationCache cache;
    return evaluateNode(*root_, lookup, cache);
}

bool Predicate::evaluateWithObject(const Value &object) const {
    return evaluate([&](std::string_view keyPath) { return valueForKeyPath(object, keyPath); });
}

std::vector<std::string> Predicate::keyPaths() const {
    std::vector<std::string> out;
    collectKeyPaths(*root_, out);
    return out;
}

// The text as it was given to parse, with %K and %@ still in place of their arguments.
std::string Predicate::predicateFormat() const { return format_; }

} // namespace platform
