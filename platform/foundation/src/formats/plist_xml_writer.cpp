// XML property-list writer: the XML declaration, <plist version="1.0"> (no document-type line), one
// element per line indented by tabs.
//
// Invariants: no text content ever starts or ends at a line break or tab the writer added, and no
// markup relies on them, so the output still parses to the same value after every LF and TAB the
// writer put in is removed. Text XML 1.0 cannot carry fails the write rather than making a file no
// reader accepts; a carriage return is written as a character reference so it survives reading.
#include "plist_xml.h"

#include "format_errors.h"
#include "plist_date_text.h"
#include "real_text.h"

#include <foundation/base64.h>
#include <foundation/text.h>

#include <cmath>

namespace platform::plist::xml {
namespace {

// In valid UTF-8 the only characters XML 1.0 forbids are the C0 controls other than TAB, LF and CR,
// and U+FFFE and U+FFFF (EF BF BE, EF BF BF); surrogates cannot occur.
bool forbidsXml(std::string_view text, size_t i) {
    auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x20)
        return c != '\t' && c != '\n' && c != '\r';
    return c == 0xEF && i + 2 < text.size() && static_cast<uint8_t>(text[i + 1]) == 0xBF &&
           (static_cast<uint8_t>(text[i + 2]) & 0xFE) == 0xBE;
}

class Writer {
public:
    Status write(const Value &v, size_t depth) {
        if (depth >= formats::kMaxDepth && (v.isArray() || v.isDictionary()))
            return formats::writeError("property list nests deeper than 512 levels");
        out_.append(depth, '\t');
        switch (v.kind()) {
        case Value::Kind::Null:
            return formats::writeError("property lists cannot hold null");
        case Value::Kind::Boolean:
            out_ += *v.asBool() ? "<true/>\n" : "<false/>\n";
            break;
        case Value::Kind::Integer:
            out_ += "<integer>";
            formats::appendInteger(out_, std::get<int64_t>(v.storage()));
            out_ += "</integer>\n";
            break;
        case Value::Kind::Unsigned:
            out_ += "<integer>";
            formats::appendInteger(out_, std::get<uint64_t>(v.storage()));
            out_ += "</integer>\n";
            break;
        case Value::Kind::Real:
            writeReal(std::get<double>(v.storage()));
            break;
        case Value::Kind::Text:
            return writeTextElement("string", *v.asText());
        case Value::Kind::Binary:
            out_ += "<data>";
            out_ += base64Encode(*v.asData());
            out_ += "</data>\n";
            break;
        case Value::Kind::DateTime:
            out_ += "<date>";
            out_ += formats::formatPlistDate(*v.asDate());
            out_ += "</date>\n";
            break;
        case Value::Kind::Array:
            return writeArray(*v.asArray(), depth);
        case Value::Kind::Dictionary:
            return writeDictionary(*v.asDictionary(), depth);
        }
        return {};
    }

    std::string &output() { return out_; }

private:
    void writeReal(double d) {
        out_ += "<real>";
        if (std::isnan(d))
            out_ += "nan";
        else if (std::isinf(d))
            out_ += d > 0 ? "+infinity" : "-infinity";
        else
            formats::appendShortestReal(out_, d);
        out_ += "</real>\n";
    }

    Status writeTextElement(const char *name, std::string_view text) {
        out_ += '<';
        out_ += name;
        out_ += '>';
        PLATFORM_TRY(appendEscaped(text));
        out_ += "</";
        out_ += name;
        out_ += ">\n";
        return {};
    }

    Status appendEscaped(std::string_view text) {
        if (!isValidUTF8(text))
            return formats::writeError("property-list text is not valid UTF-8");
        size_t plainStart = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const char *escape;
            switch (text[i]) {
            case '<':
                escape = "&lt;";
                break;
            case '>':
                escape = "&gt;";
                break;
            case '&':
                escape = "&amp;";
                break;
            case '\r':
                escape = "&#13;";
                break;
            default:
                if (forbidsXml(text, i))
                    return formats::writeError("property-list text holds a character XML cannot carry");
                continue;
            }
            out_.append(text.substr(plainStart, i - plainStart));
            out_ += escape;
            plainStart = i + 1;
        }
        out_.append(text.substr(plainStart));
        return {};
    }

    Status writeArray(const Value::Array &array, size_t depth) {
        if (array.empty()) {
            out_ += "<array/>\n";
            return {};
        }
        out_ += "<array>\n";
        for (const Value &item : array)
            PLATFORM_TRY(write(item, depth + 1));
        out_.append(depth, '\t');
        out_ += "</array>\n";
        return {};
    }

    Status writeDictionary(const Value::Dictionary &dictionary, size_t depth) {
        if (dictionary.empty()) {
            out_ += "<dict/>\n";
            return {};
        }
        out_ += "<dict>\n";
        for (const auto &[key, item] : dictionary) {
            out_.append(depth + 1, '\t');
            PLATFORM_TRY(writeTextElement("key", key));
            PLATFORM_TRY(write(item, depth + 1));
        }
        out_.append(depth, '\t');
        out_ += "</dict>\n";
        return {};
    }

    std::string out_;
};

} // namespace

Result<std::string> write(const Value &value) {
    Writer writer;
    writer.output() = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    PLATFORM_TRY(writer.write(value, 0));
    writer.output() += "</plist>\n";
    return std::move(writer.output());
}

} // namespace platform::plist::xml
