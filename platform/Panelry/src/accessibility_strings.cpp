// The toolkit's "Accessibility" string table, built in (the toolkit ships no bundle of its own).
#include <Panelry/accessibility.h>

#include <foundation/process.h>

#include <map>

namespace Panelry {

namespace {
using Table = std::map<std::string, std::string, std::less<>>;

const std::map<std::string, Table> &tables() {
    static const std::map<std::string, Table> byLanguage = {
        {"en", {{"activity.indicator.inprogress.label", "In progress"}}},
        {"de", {{"activity.indicator.inprogress.label", "In Bearbeitung"}}},
        {"fr", {{"activity.indicator.inprogress.label", "En cours"}}},
    };
    return byLanguage;
}
} // namespace

std::string toolkitAccessibilityString(std::string_view key) {
    std::vector<std::string> languages = platform::process::languages();
    // English goes last, as the fallback when none of the user's languages has a table.
    languages.emplace_back("en");
    for (const auto &language : languages) {
        // The region is cut off before the lookup, so de-AT and de_AT both find de; without a
        // separator the whole code is used.
        auto table = tables().find(language.substr(0, language.find_first_of("-_")));
        if (table == tables().end())
            continue;
        auto it = table->second.find(key);
        // The first language with a table decides: a key it lacks comes back unchanged, and later
        // languages are not tried.
        return it == table->second.end() ? std::string(key) : it->second;
    }
    return std::string(key);
}

} // namespace Panelry
