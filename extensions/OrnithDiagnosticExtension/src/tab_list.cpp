#include <OrnithDiagnosticExtension/tab_list.h>

#include <foundation/format.h>

#include <vector>

namespace {

uint64_t activeIndex(const platform::Value &state, const char *key) {
    const platform::Value &index = state[key];
    if (!index.isNumber())
        return kOrnithNoTab;
    return index.asUInt64().value_or(kOrnithNoTab);
}

void appendLines(const platform::Value &state, const char *key, uint64_t current, bool marked, bool isPrivate,
                 std::vector<std::string> &lines) {
    const platform::Value::Array *documents = state[key].asArray();
    if (!documents)
        return;
    for (size_t i = 0; i < documents->size(); ++i) {
        const std::string *address = (*documents)[i][OrnithStateDocumentURLKey].asText();
        if (!address || address->empty())
            continue;
        std::string line = OrnithAddressWithoutUserInformation(*address);
        if (isPrivate)
            line = "Private: " + line;
        if (marked && i == current)
            line += " (Current)";
        lines.push_back(std::move(line));
    }
}

} // namespace

std::string OrnithAddressWithoutUserInformation(std::string_view address) {
    size_t scheme = address.find("://");
    if (scheme == std::string_view::npos)
        return std::string(address);
    size_t start = scheme + 3;
    size_t end = address.find_first_of("/?#", start);
    std::string_view authority =
        address.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(address);
    return std::string(address.substr(0, start)) + std::string(address.substr(start + at + 1));
}

std::string OrnithTabListText(const platform::Value &savedState, bool privateBrowsing) {
    std::vector<std::string> lines;
    appendLines(savedState, OrnithStateDocumentsKey,
                activeIndex(savedState, OrnithStateActiveDocumentIndexKey), !privateBrowsing, false, lines);
    appendLines(savedState, OrnithStatePrivateDocumentsKey,
                activeIndex(savedState, OrnithStatePrivateActiveDocumentIndexKey), privateBrowsing, true,
                lines);
    if (lines.empty())
        return "No tabs found.";
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}
