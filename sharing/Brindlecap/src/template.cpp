// Filling invitation templates.
#include <Brindlecap/template.h>

namespace Brindlecap {

// Replaces in a single pass over the source, so the ampersand of an entity just written is not
// escaped again. Text without these five characters comes back unchanged.
std::string escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Scans left to right and appends a dictionary value without scanning it again, so a # inside a
// value cannot open another placeholder. A last # with no partner is kept along with the text
// after it.
std::string stringWithTemplateDictionary(std::string_view text,
                                         const std::map<std::string, std::string> &dictionary,
                                         TemplateEscaping escaping) {
    // The transparent comparator lets find take a string_view key without building a std::string.
    std::map<std::string, std::string, std::less<>> replacements;
    for (const auto &[key, value] : dictionary)
        replacements.emplace(key, escaping == TemplateEscaping::HTML ? escapeHTML(value) : value);
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('#', at);
        if (open == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, open - at));
        const size_t close = text.find('#', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(open));
            break;
        }
        auto found = replacements.find(text.substr(open + 1, close - open - 1));
        if (found != replacements.end()) {
            out += found->second;
            at = close + 1;
        } else {
            // Not a placeholder: the sign stays, and the next sign may open one.
            out += '#';
            // With X mapped to 1, a#b#X# first looks up b, fails and resumes at index 2; the sign
            // at index 3 then opens X, giving a#b1.
            at = open + 1;
        }
    }
    return out;
}

std::optional<std::string>
stringWithTemplateDictionaryOrNil(const std::optional<std::string> &text,
                                  const std::map<std::string, std::string> &dictionary,
                                  TemplateEscaping escaping) {
    // An absent template stays absent, while an empty one comes back as an empty string.
    if (!text)
        return std::nullopt;
    return stringWithTemplateDictionary(std::string_view(*text), dictionary, escaping);
}

} // namespace Brindlecap
