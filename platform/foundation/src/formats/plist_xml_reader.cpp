// XML property-list reader on pugixml.
//
// Invariants: a document-type line is skipped, only the predefined and character entities are
// expanded and nothing external is ever loaded (pugixml has no such facility); nesting beyond 512
// levels is refused before recursion can exhaust the stack. Keys and strings are valid UTF-8
// (pugixml passes UTF-8 input through unchecked, so they are checked here). <data> may hold Base64
// wrapped with any white space, or none.
#include "plist_xml.h"

#include "format_errors.h"
#include "plist_date_text.h"

#include <foundation/base64.h>
#include <foundation/text.h>

#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace platform::plist::xml {
namespace {

using formats::readError;

// Answers a view into the caller's string, so that string must live as long as the result is used.
std::string_view trimmed(std::string_view s) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// The character content of an element, which pugixml may split into text and CDATA pieces.
std::string textOf(pugi::xml_node node) {
    pugi::xml_node child = node.first_child();
    if (!child)
        return {};
    if (!child.next_sibling() && (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata))
        return child.value();
    std::string text;
    // A comment between characters splits them into two pieces even though the comment itself is
    // dropped; the loop joins them again. Text inside child elements is left out.
    for (; child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    }
    return text;
}

Result<std::string> utf8TextOf(pugi::xml_node node) {
    std::string text = textOf(node);
    if (!isValidUTF8(text))
        return readError(std::string("property-list <") + node.name() + "> is not valid UTF-8");
    return text;
}

std::optional<Value> parseInteger(std::string_view s) {
    s = trimmed(s);
    bool negative = false;
    // The sign comes off by hand because from_chars takes no leading plus, and no minus for an
    // unsigned type.
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() == '-' || s.front() == '+')
        return std::nullopt;
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    // Stopping short of the end is a failure: 0x1F would otherwise read as 0, the digit before the
    // x.
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    // Values up to 2^63-1 become the signed kind; only larger ones, such as 9223372036854775808,
    // become the unsigned kind, up to 2^64-1.
    if (!negative) {
        if (magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return Value(static_cast<int64_t>(magnitude));
        return Value::unsignedInteger(magnitude);
    }
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1)
        return std::nullopt;
    // Negating in unsigned arithmetic wraps instead of overflowing: 5 becomes 2^64-5, which
    // converts to -5, and 2^63 becomes the smallest int64_t.
    return Value(static_cast<int64_t>(0 - magnitude));
}

std::optional<double> parseReal(std::string_view s) {
    s = trimmed(s);
    bool negative = false;
    std::string_view body = s;
    if (!body.empty() && (body.front() == '-' || body.front() == '+')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // The body has no terminating null of its own, so the length is compared first; that also
    // keeps a longer word from matching by its prefix.
    auto named = [&](const char *name) {
        return body.size() == std::strlen(name) && strncasecmp(body.data(), name, body.size()) == 0;
    };
    if (named("nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (named("inf") || named("infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // from_chars accepts a minus for doubles, so without this test --1 would lose one sign above,
    // the other there, and read as 1.
    if (body.empty() || body.front() == '-' || body.front() == '+')
        return std::nullopt;
    double d = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
    if (ec != std::errc() || end != body.data() + body.size())
        return std::nullopt;
    return negative ? -d : d;
}

Result<Value> readElement(pugi::xml_node node, size_t depth);

// Text and other nodes between the items are skipped, and the first item that fails ends the read
// with its error. The depth limit is left to readElement.
Result<Value> readArray(pugi::xml_node node, size_t depth) {
    Value::Array array;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        PLATFORM_TRY_ASSIGN(Value item, readElement(child, depth + 1));
        array.push_back(std::move(item));
    }
    return Value(std::move(array));
}

Result<Value> readDictionary(pugi::xml_node node, size_t depth) {
    // Entries gather in file order and are sorted once, so keys in any order cost n log n.
    Value::Dictionary::Entries entries;
    auto nextElement = [](pugi::xml_node n) {
        while (n && n.type() != pugi::node_element)
            n = n.next_sibling();
        return n;
    };
    // Each round takes a key and the element after it, then moves on from the value, so the
    // entries must alternate strictly.
    for (pugi::xml_node key = nextElement(node.first_child()); key;) {
        if (std::strcmp(key.name(), "key") != 0)
            return readError(std::string("property-list dictionary holds <") + key.name() +
                             "> where a <key> belongs");
        // A key standing where the value belongs is taken as the value and then refused by
        // readElement, which knows no such element.
        pugi::xml_node value = nextElement(key.next_sibling());
        if (!value)
            return readError("property-list dictionary key has no value");
        PLATFORM_TRY_ASSIGN(std::string name, utf8TextOf(key));
        PLATFORM_TRY_ASSIGN(Value item, readElement(value, depth + 1));
        entries.emplace_back(std::move(name), std::move(item));
        key = nextElement(value.next_sibling());
    }
    // Duplicate keys: the last one wins.
    return Value(Value::Dictionary::fromEntries(entries));
}

Result<Value> readElement(pugi::xml_node node, size_t depth) {
    std::string_view name = node.name();
    if (name == "string") {
        PLATFORM_TRY_ASSIGN(std::string text, utf8TextOf(node));
        return Value(std::move(text));
    }
    // The root has depth 0, so with the limit of 512 the deepest container allowed has depth 511;
    // a scalar inside it, at depth 512, is still read.
    if ((name == "dict" || name == "array") && depth >= formats::kMaxDepth)
        return readError("property list nests deeper than 512 levels");
    if (name == "dict")
        return readDictionary(node, depth);
    if (name == "array")
        return readArray(node, depth);
    if (name == "integer") {
        if (auto v = parseInteger(textOf(node)))
            return std::move(*v);
        return readError("property-list integer is malformed or out of range");
    }
    if (name == "real") {
        if (auto d = parseReal(textOf(node)))
            return Value(*d);
        return readError("property-list real is malformed");
    }
    if (name == "true")
        return Value(true);
    if (name == "false")
        return Value(false);
    if (name == "data") {
        if (auto bytes = base64Decode(textOf(node), Base64Decoding::IgnoreUnknownCharacters))
            return Value(std::move(*bytes));
        return readError("property-list data is not Base64");
    }
    if (name == "date") {
        // The trimmed view points into a temporary string that lives until this expression ends,
        // which is long enough because the parsed date holds no view.
        if (auto date = formats::parsePlistDate(trimmed(textOf(node))))
            return Value(*date);
        return readError("property-list date is malformed");
    }
    return readError("property list holds an unknown element <" + std::string(name) + ">");
}

} // namespace

Result<Value> read(const Data &bytes) {
    pugi::xml_document document;
    // parse_doctype is off, so a document-type line is skipped unread; parse_ws_pcdata_single keeps a
    // <string> made only of white space.
    unsigned flags = pugi::parse_default | pugi::parse_ws_pcdata_single;
    // No encoding is named, so pugixml detects it and converts other encodings, such as UTF-16, to
    // UTF-8 in its own copy of the bytes.
    pugi::xml_parse_result parsed = document.load_buffer(bytes.data(), bytes.size(), flags);
    if (!parsed)
        return readError("property-list XML is malformed at byte " + std::to_string(parsed.offset) + ": " +
                         parsed.description());
    pugi::xml_node root = document.document_element();
    // A file without the plist wrapper is accepted, its root element being read as the value
    // itself.
    if (std::strcmp(root.name(), "plist") != 0)
        return readElement(root, 0);
    pugi::xml_node value = root.first_child();
    // The parse flags keep white space that is an element's only child, so a blank plist element
    // has a text node here and must still count as empty.
    while (value && value.type() != pugi::node_element)
        value = value.next_sibling();
    if (!value)
        return readError("property list is empty");
    return readElement(value, 0);
}

} // namespace platform::plist::xml
