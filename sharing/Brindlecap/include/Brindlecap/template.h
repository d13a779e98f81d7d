// Invitation templates: a placeholder is a key between two number signs ("#SHARE_URL#"), filled from
// a template dictionary (keys without the signs).
//
// Invariants: one pass over the template, left to right: a placeholder is replaced when its key is
// in the dictionary, compared literally (letter case counts); everything else, number signs included,
// is copied as it stands, and inserted text is never scanned again, so a replacement holding number
// signs or another placeholder comes out unchanged whatever the dictionary's order. The cost is
// linear in the template and the output.
#pragma once

#include <foundation/value.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Brindlecap {

enum class TemplateEscaping {
    None, // subjects and message bodies: plain text
    HTML, // mail bodies: the replacements are escaped, the template's own markup kept
};

std::string stringWithTemplateDictionary(std::string_view templateText,
                                         const std::map<std::string, std::string> &dictionary,
                                         TemplateEscaping escaping = TemplateEscaping::None);
// A nil template gives nil.
std::optional<std::string>
stringWithTemplateDictionaryOrNil(const std::optional<std::string> &templateText,
                                  const std::map<std::string, std::string> &dictionary,
                                  TemplateEscaping escaping = TemplateEscaping::None);

// &, <, >, " and ' as character references.
std::string escapeHTML(std::string_view text);

} // namespace Brindlecap
