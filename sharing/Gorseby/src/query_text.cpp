// From a search text to the metadata query's predicate.
#include <Gorseby/query_text.h>

#include <search/metadata_query.h>

#include <foundation/log.h>
#include <foundation/regex.h>
#include <foundation/text.h>

namespace Gorseby {

// Expects text already trimmed, since the whole of it must match: one blank after the closing
// bracket makes it no tag query. Should the pattern fail to compile, every text is treated as a
// name search.
std::optional<std::string> tagOfQuery(std::string_view trimmed) {
    static const std::optional<platform::Regex> tagSearch = [] {
        auto regex = platform::Regex::compile("<tag:\".+\">", platform::kRegexDotMatchesLineSeparators);
        return regex.ok() ? std::optional<platform::Regex>(*regex) : std::nullopt;
    }();
    if (!tagSearch || !tagSearch->matchesWhole(trimmed).valueOr(false))
        return std::nullopt;
    const size_t length = platform::utf16Length(trimmed);
    // Six units stand before the name and two after it: <tag:"Red"> is 11 long, so 3 units are
    // taken from position 6. The pattern demands at least one character of name, so the
    // subtraction cannot go below zero.
    return platform::utf16Substring(trimmed, {6, length - 8});
}

std::optional<platform::Predicate> predicateForSearchText(std::string_view searchText) {
    const std::string text = platform::trimWhitespaceAndNewlines(searchText);
    if (text.empty())
        return std::nullopt;
    if (platform::utf16Length(text) > kMaximumSearchTextLength) {
        platform::log::toSystemLog(platform::log::Level::Warning, "Gorseby",
                                   "search text longer than 1024 characters: nothing searched");
        return std::nullopt;
    }
    platform::Result<platform::Predicate> predicate = platform::Error();
    if (auto tag = tagOfQuery(text)) {
        predicate = platform::Predicate::parse(
            "%K CONTAINS %@", {platform::Value(search::kMDItemTagNames), platform::Value(*tag)});
    } else {
        // BEGINSWITH takes the text raw, while LIKE reads wildcards, so only this copy is escaped:
        // a*b becomes "* a\*b*", where the outer stars stay wild and the blank marks the start of
        // a word.
        const std::string pattern = "* " + platform::Regex::escape(text) + "*";
        predicate =
            platform::Predicate::parse("%K BEGINSWITH[cd] %@ OR %K LIKE[cd] %@",
                                       {platform::Value(search::kMDItemFSName), platform::Value(text),
                                        platform::Value(search::kMDItemFSName), platform::Value(pattern)});
    }
    if (!predicate.ok())
        return std::nullopt;
    return *predicate;
}

} // namespace Gorseby
