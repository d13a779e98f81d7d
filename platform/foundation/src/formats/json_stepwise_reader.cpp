// The stepwise JSON reader: nlohmann-json's SAX events build the Value tree directly, with no
// intermediate DOM. It words every error, so the fast reader hands it whatever it does not take.
//
// Invariants: the stack holds the open containers, innermost last; a parent is never modified while
// a child is open, so the pointers stay valid. An object's entries gather in text order and become
// its dictionary when it closes, so keys in any order cost one sort rather than one insert each. Numbers keep
// their kind: up to 2^63-1 signed, up to 2^64-1 unsigned, anything larger (or with a fraction or exponent)
// real.
#include <foundation/json_readers.h>

#include "format_errors.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <vector>

namespace platform::json::readers {
namespace {

class ValueBuilder {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    explicit ValueBuilder(const ReadOptions &options) : options_(options) { stack_.reserve(32); }

    bool null() { return add(Value()); }
    bool boolean(bool b) { return add(Value(b)); }
    bool number_integer(number_integer_t i) { return add(Value(static_cast<int64_t>(i))); }
    bool number_unsigned(number_unsigned_t u) {
        // nlohmann reports every non-negative integer as unsigned; keep the signed kind where it fits.
        if (u <= static_cast<uint64_t>(INT64_MAX))
            return add(Value(static_cast<int64_t>(u)));
        return add(Value::unsignedInteger(u));
    }
    bool number_float(number_float_t d, const string_t &) {
        // "1e400" overflows to infinity, which JSON cannot hold and no writer could give back.
        if (!std::isfinite(d))
            return fail("JSON number is out of range");
        return add(Value(d));
    }
    // Copies rather than moves: the lexer keeps its token buffer's capacity, and the copy is sized
    // exactly, which measured faster than taking the buffer and letting the lexer grow a new one.
    bool string(string_t &s) { return add(Value(std::string(s))); }
    bool binary(binary_t &) { return fail("binary values are not JSON"); }

    bool start_object(size_t) { return open(Value(Value::Dictionary{})); }
    bool key(string_t &k) {
        key_.assign(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(size_t) { return open(Value(Value::Array{})); }
    bool end_array() { return close(); }

    bool parse_error(size_t position, const std::string &, const nlohmann::detail::exception &ex) {
        // The library's text ends with the last token read; that is input (perhaps a credential in a
        // login reply), so it stays out of an error that may be logged.
        std::string reason = ex.what();
        reason = reason.substr(0, reason.find("; last read"));
        error_ = formats::readError("JSON text is invalid around byte " + std::to_string(position) + ": " +
                                    reason);
        return false;
    }

    Value &root() { return root_; }
    std::optional<Error> &error() { return error_; }

private:
    bool fail(std::string reason) {
        error_ = formats::readError(std::move(reason));
        return false;
    }

    // Places a finished value in the innermost container (or as the root) and answers where it lives.
    Value *place(Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Open &top = stack_.back();
        if (auto *array = top.container->asArray()) {
            array->push_back(std::move(v));
            return &array->back();
        }
        top.entries.emplace_back(key_, std::move(v));
        return &top.entries.back().second;
    }

    bool add(Value v) {
        if (stack_.empty() && !options_.allowFragments)
            return fail("JSON text must be an object or an array at the top level");
        place(std::move(v));
        return true;
    }

    bool open(Value container) {
        if (stack_.size() >= options_.maxDepth)
            return fail("JSON text nests deeper than " + std::to_string(options_.maxDepth) + " levels");
        stack_.push_back({place(std::move(container)), {}});
        return true;
    }

    bool close() {
        Open &top = stack_.back();
        // Duplicate keys: the last one wins.
        if (top.container->isDictionary())
            *top.container = Value(Value::Dictionary::fromEntries(top.entries));
        stack_.pop_back();
        return true;
    }

    struct Open {
        Value *container;
        Value::Dictionary::Entries entries; // an object's, in text order
    };

    const ReadOptions &options_;
    Value root_;
    std::vector<Open> stack_;
    std::string key_;
    std::optional<Error> error_;
};

} // namespace

Result<Value> stepwise(std::string_view text, const ReadOptions &options) {
    ValueBuilder builder(options);
    const char *begin = text.data();
    bool ok = nlohmann::json::sax_parse(begin, begin + text.size(), &builder);
    if (!ok)
        return builder.error() ? std::move(*builder.error()) : formats::readError("JSON text is invalid");
    return std::move(builder.root());
}

} // namespace platform::json::readers
