// The text a person reads on a page: the HTML with its tags, comments, scripts and styles taken out
// and the common character references written as the characters they stand for.
//
// Invariants: never fails; unfinished tags and references are kept as text, never read past the end.
#pragma once

#include <string>
#include <string_view>

namespace Lanthe {

std::string pageTextOfHTML(std::string_view html);

} // namespace Lanthe
