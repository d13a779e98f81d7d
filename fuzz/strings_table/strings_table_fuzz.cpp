// Fuzz target for the strings-table reader. Whatever it accepts must be valid UTF-8 throughout, and
// writing the table back in the quoted text form must read again to the same table.
#include <foundation/strings_table.h>
#include <foundation/text.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Quotes and backslashes are the only characters a quoted string cannot hold as themselves.
void appendQuoted(std::string &out, const std::string &text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto table = platform::parseStringsTable(platform::Data(data, data + size));
    if (!table)
        return 0;
    std::string written;
    for (const auto &[key, value] : *table) {
        if (!platform::isValidUTF8(key) || !platform::isValidUTF8(value))
            std::abort();
        appendQuoted(written, key);
        written += " = ";
        appendQuoted(written, value);
        written += ";\n";
    }
    auto again = platform::parseStringsTable(platform::Data(written.begin(), written.end()));
    if (!again || *again != *table)
        std::abort();
    return 0;
}
