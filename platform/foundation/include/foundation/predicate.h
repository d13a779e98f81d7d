// Predicates over key paths, parsed from the platform's format syntax and evaluated in memory
// against an object's values (apart from Stratyx::Predicate, which compiles to SQL).
//
// Syntax: comparisons `<left> <operator>[<options>] <right>` joined by AND, OR and NOT, with
// parentheses. Operands: `%K` (a key path argument), `%@` (a value argument), a quoted string, a
// number, or a bare key path. Operators: ==, =, !=, CONTAINS, BEGINSWITH, ENDSWITH, LIKE (`*` any
// run, `?` one character, a backslash makes the next character literal) and MATCHES (an ICU regular
// expression over the whole text). Options: [c] ignores case, [d] ignores diacritics, [cd] both,
// by ICU's case folding and the removal of combining marks after canonical decomposition.
//
// Invariants:
// - Parsing refuses a malformed format, a conversion without its argument, and a MATCHES pattern that
//   does not compile, each with an Error; a parsed predicate never fails to evaluate.
// - A key path without a value, or a value that is no text where text is compared, does not match.
//   A left operand that is an array matches when one of its elements does (CONTAINS on an array asks
//   whether it holds an equal element).
// - LIKE matches without backtracking: the pattern's runs between stars are found leftmost in turn,
//   so its cost is bounded by the text's length times the pattern's.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Predicate {
public:
    // The value of a key path, or nothing.
    using Lookup = std::function<std::optional<Value>(std::string_view keyPath)>;

    static Result<Predicate> parse(std::string_view format, const std::vector<Value> &arguments = {});

    bool evaluate(const Lookup &lookup) const;
    // Against a dictionary, key paths going down through nested dictionaries by dots.
    bool evaluateWithObject(const Value &object) const;
    // Every key path the predicate reads (so a caller can fetch only those).
    std::vector<std::string> keyPaths() const;
    std::string predicateFormat() const;

    struct Node;

private:
    explicit Predicate(std::shared_ptr<const Node> root, std::string format)
        : root_(std::move(root)), format_(std::move(format)) {}
    std::shared_ptr<const Node> root_;
    std::string format_;
};

// Text as the [c], [d] and [cd] options compare it: UTF-32 after the chosen foldings.
std::u32string foldForComparison(std::string_view text, bool caseInsensitive, bool diacriticInsensitive);

// LIKE over folded texts (see Predicate).
bool likeMatches(std::u32string_view text, std::u32string_view pattern);

} // namespace platform
