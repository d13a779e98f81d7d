/*
 * Turns text lines of a hexadecimal code and a name into a sorted table and looks names up in it.
 * readFile loads the bytes, reports why a file is unusable and hands the text to parse, which cuts
 * it into lines and sorts what parseLine accepts. The lookups are binary searches, so they depend
 * on that sort having been done.
 */
#include <Faultscribe/trace_codes.h>

#include <foundation/files.h>

#include <algorithm>

namespace Faultscribe {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A line's code and name; none when it is to be skipped.
std::optional<TraceCode> parseLine(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && blank(line[i]))
        ++i;
    // The prefix is passed over only when a hex digit follows. "0x1f open" gives 0x1f, while
    // "0xyz" stops after its 0 and is skipped as code 0.
    if (line.size() - i >= 2 && line[i] == '0' && (line[i + 1] == 'x' || line[i + 1] == 'X') &&
        line.size() - i > 2 && hexDigit(line[i + 2]) >= 0)
        i += 2;
    uint64_t code = 0;
    for (; i < line.size() && hexDigit(line[i]) >= 0; ++i) {
        code = code * 16 + static_cast<uint64_t>(hexDigit(line[i]));
        // Checking after each digit keeps the 64-bit value from wrapping, however long the run of
        // digits; leading zeros do no harm.
        if (code > UINT32_MAX)
            return std::nullopt;
    }
    // Zero means either no digits or a written code of 0; both are skipped.
    if (code == 0)
        return std::nullopt;
    // No blank is needed before the name: "12main" is code 0x12 named "main", but "12face" is all
    // digits and has no name.
    while (i < line.size() && blank(line[i]))
        ++i;
    if (i == line.size())
        return std::nullopt;
    return TraceCode{static_cast<uint32_t>(code), std::string(line.substr(i))};
}

} // namespace

// The numbers put in skipped count from 1 and include empty lines, which are themselves not
// reported.
TraceCodes TraceCodes::parse(std::string_view text, std::vector<size_t> *skipped) {
    TraceCodes table;
    if (text.size() < 2 || text.find('\n', 1) == std::string_view::npos)
        return table;
    size_t number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ++number;
        start = end + 1;
        if (line.empty())
            continue;
        if (auto code = parseLine(line))
            table.codes_.push_back(std::move(*code));
        else if (skipped)
            skipped->push_back(number);
    }
    // Equal codes keep their file order, and find takes the first of them, so the earliest line
    // wins.
    std::stable_sort(table.codes_.begin(), table.codes_.end(),
                     [](const TraceCode &a, const TraceCode &b) { return a.code < b.code; });
    return table;
}

std::optional<TraceCodes> TraceCodes::readFile(const std::string &devicePath, std::string *error) {
    auto bytes = platform::files::readFile(devicePath);
    if (!bytes.ok()) {
        *error = "Failed to open code description file " + devicePath + "\n";
        return std::nullopt;
    }
    if (bytes->empty()) {
        *error = "Error: Zero sized file: " + devicePath + "\n";
        return std::nullopt;
    }
    std::string_view text(reinterpret_cast<const char *>(bytes->data()), bytes->size());
    // Repeats the test in parse, so such a file is an error here and not an empty table.
    if (text.find('\n', 1) == std::string_view::npos) {
        *error = "Error: No codes in " + devicePath + "\n";
        return std::nullopt;
    }
    return parse(text);
}

// The pointer leads into codes_ and lasts no longer than the table's contents.
const TraceCode *TraceCodes::find(uint32_t code) const {
    auto found = std::lower_bound(codes_.begin(), codes_.end(), code,
                                  [](const TraceCode &entry, uint32_t c) { return entry.code < c; });
    return found == codes_.end() || found->code != code ? nullptr : &*found;
}

std::optional<std::string> TraceCodes::name(uint32_t code) const {
    const TraceCode *entry = find(code);
    if (!entry)
        return std::nullopt;
    return entry->name.substr(0, 79);
}

} // namespace Faultscribe
