// What the search plug-in asks the metadata query for a search text: a tag query
// (<tag:"name"> with a name of at least one character, and nothing else) asks for documents
// carrying that tag; any other text for documents whose name, or a word after a blank in it, starts
// with the text, ignoring case and diacritics (the text's own `*` and `?` taken literally).
//
// Invariants: a text of blanks and line ends only, or one longer than 1,024 UTF-16 units after
// trimming (logged as a warning), asks for nothing.
#pragma once

#include <foundation/predicate.h>

#include <optional>
#include <string>
#include <string_view>

namespace Gorseby {

inline constexpr size_t kMaximumSearchTextLength = 1024;

// The tag name of a tag query, or nothing.
std::optional<std::string> tagOfQuery(std::string_view trimmedText);
std::optional<platform::Predicate> predicateForSearchText(std::string_view searchText);

} // namespace Gorseby
