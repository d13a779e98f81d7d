// Fuzz target for invitation templates: the first line is the template, the second and third the
// replacements. Filling never fails, never grows past the template plus the replacements at every
// sign, and without placeholders of known keys gives the template back unchanged.
#include <Brindlecap/template.h>

#include <algorithm>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    std::string parts[3];
    for (int i = 0, at = 0; i < 3; ++i) {
        size_t end = input.find('\n', static_cast<size_t>(at));
        parts[i] =
            input.substr(static_cast<size_t>(at), end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos)
            break;
        at = static_cast<int>(end + 1);
    }
    const std::map<std::string, std::string> values{{"SHARE_URL", parts[1]}, {"ITEM_NAME", parts[2]}};
    for (auto escaping : {Brindlecap::TemplateEscaping::None, Brindlecap::TemplateEscaping::HTML}) {
        std::string filled = Brindlecap::stringWithTemplateDictionary(parts[0], values, escaping);
        const size_t signs = static_cast<size_t>(std::count(parts[0].begin(), parts[0].end(), '#'));
        const size_t longest = 6 * std::max(parts[1].size(), parts[2].size());
        if (filled.size() > parts[0].size() + signs * longest)
            std::abort();
        if (parts[0].find("#SHARE_URL#") == std::string::npos &&
            parts[0].find("#ITEM_NAME#") == std::string::npos && filled != parts[0])
            std::abort();
    }
    return 0;
}
