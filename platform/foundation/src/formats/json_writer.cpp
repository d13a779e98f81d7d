// JSON writer: compact (no white space at all) or pretty (two-space indent, "key" : value), keys in
// code-point order, "/" left unescaped.
//
// Invariants: the output is always valid JSON; a value JSON cannot carry (NaN, infinities, data,
// dates, text that is not UTF-8) fails the whole write instead of producing partial or lossy text.
#include <foundation/json.h>

#include "format_errors.h"
#include "real_text.h"

#include <foundation/text.h>

#include <cmath>

namespace platform::json {
namespace {

// Turns a Value tree into one JSON string. write() switches on the value's kind and appends
// scalars directly, while arrays and dictionaries call write() again for their contents with depth
// one higher, so recursion follows the nesting of the tree. All the methods append to the same
// buffer in document order. The first failing Status climbs back through the containers, and the
// free function write() then returns that error and drops the partly filled buffer.
class Writer {
public:
    explicit Writer(const WriteOptions &options) : pretty_(options.pretty) {}

    Status write(const Value &v, size_t depth) {
        switch (v.kind()) {
        case Value::Kind::Null:
            out_ += "null";
            return {};
        case Value::Kind::Boolean:
            out_ += *v.asBool() ? "true" : "false";
            return {};
        case Value::Kind::Integer:
            formats::appendInteger(out_, std::get<int64_t>(v.storage()));
            return {};
        case Value::Kind::Unsigned:
            formats::appendInteger(out_, std::get<uint64_t>(v.storage()));
            return {};
        case Value::Kind::Real:
            return writeReal(std::get<double>(v.storage()));
        case Value::Kind::Text:
            return writeText(*v.asText());
        case Value::Kind::Binary:
            return formats::writeError("JSON cannot hold data");
        case Value::Kind::DateTime:
            return formats::writeError("JSON cannot hold dates");
        case Value::Kind::Array:
            return writeArray(*v.asArray(), depth);
        case Value::Kind::Dictionary:
            return writeDictionary(*v.asDictionary(), depth);
        }
        return formats::writeError("unknown value kind");
    }

    std::string &output() { return out_; }

private:
    Status writeReal(double d) {
        // Tested before anything is appended, because JSON's number grammar has no spelling for
        // these values.
        if (!std::isfinite(d))
            return formats::writeError("JSON cannot hold NaN or infinite numbers");
        // "-0" would read back as the integer 0; keep the real's sign and kind.
        if (d == 0 && std::signbit(d))
            out_ += "-0.0";
        else
            formats::appendShortestReal(out_, d);
        return {};
    }

    Status writeText(std::string_view text) {
        // Dictionary keys pass through here as well, so a badly encoded key fails the write just
        // as a badly encoded value does.
        if (!isValidUTF8(text))
            return formats::writeError("JSON text must be valid UTF-8");
        static const char *const kHex = "0123456789abcdef";
        out_ += '"';
        // Start of the run of bytes not yet copied. Runs go out whole: for a"b the quote at i = 1
        // flushes "a", sets plainStart to 2 and appends the escape, and the append after the loop
        // adds "b".
        size_t plainStart = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            // Where char is signed, UTF-8 bytes from 0x80 up would be negative, compare below 0x20
            // and be escaped one by one; the cast lets them through unchanged.
            auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            out_.append(text.substr(plainStart, i - plainStart));
            plainStart = i + 1;
            switch (c) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '\b':
                out_ += "\\b";
                break;
            case '\f':
                out_ += "\\f";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\r':
                out_ += "\\r";
                break;
            case '\t':
                out_ += "\\t";
                break;
            default:
                out_ += "\\u00";
                out_ += kHex[c >> 4];
                out_ += kHex[c & 0xF];
            }
        }
        out_.append(text.substr(plainStart));
        out_ += '"';
        return {};
    }

    void newline(size_t depth) {
        if (!pretty_)
            return;
        out_ += '\n';
        // In pretty mode [1] takes newline(1) before the item and newline(0) before the bracket,
        // which puts the item at two spaces and the bracket at column zero.
        out_.append(depth * 2, ' ');
    }

    Status writeArray(const Value::Array &array, size_t depth) {
        out_ += '[';
        bool first = true;
        for (const Value &item : array) {
            if (!first)
                out_ += ',';
            first = false;
            newline(depth + 1);
            PLATFORM_TRY(write(item, depth + 1));
        }
        // An empty array skips this line break and stays "[]" in pretty mode too.
        if (!array.empty())
            newline(depth);
        out_ += ']';
        return {};
    }

    Status writeDictionary(const Value::Dictionary &dictionary, size_t depth) {
        out_ += '{';
        bool first = true;
        for (const auto &[key, item] : dictionary) {
            if (!first)
                out_ += ',';
            first = false;
            newline(depth + 1);
            PLATFORM_TRY(writeText(key));
            out_ += pretty_ ? " : " : ":";
            PLATFORM_TRY(write(item, depth + 1));
        }
        if (!dictionary.empty())
            newline(depth);
        out_ += '}';
        return {};
    }

    bool pretty_;
    std::string out_;
};

} // namespace

Result<std::string> write(const Value &value, WriteOptions options) {
    Writer writer(options);
    PLATFORM_TRY(writer.write(value, 0));
    // output() returns an lvalue reference, so without the move the whole text would be copied
    // into the result.
    return std::move(writer.output());
}

} // namespace platform::json
