/*
 * Decides by elimination: absent or null is blank, non-text is not, and text is judged after
 * trimming.
 */
#include "editor/PLRIsBlankString.h"

#include <foundation/text.h>

bool PLRIsBlankString(const std::optional<platform::Value> &value) {
    if (!value || value->isNull())
        return true;
    const std::string *text = value->asText();
    if (!text)
        return false;
    return platform::trimWhitespaceAndNewlines(*text).empty();
}
