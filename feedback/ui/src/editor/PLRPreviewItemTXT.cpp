/*
 * Returns the plain text type without looking at the stored location.
 */
#include "editor/PLRPreviewItemTXT.h"

#include <foundation/type_identifiers.h>

std::optional<std::string> PLRPreviewItemTXT::previewItemContentType() const {
    return platform::kTypePlainText;
}
