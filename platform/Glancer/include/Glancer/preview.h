// The document preview framework's answer to "can this be previewed": an item (its content type and
// location) or a file location, judged against one process-wide table of previewable content types
// and of the content type each file extension has. Tests change the table.
//
// Invariants: a location is previewable only when it names an existing regular file whose extension
// maps to a previewable type; an item with its own content type is judged by that type alone.
#pragma once

#include <foundation/url.h>

#include <optional>
#include <string>

namespace Glancer {

class PreviewItem {
public:
    virtual ~PreviewItem() = default;
    virtual platform::URL previewItemURL() const = 0;
    // None: the type follows from the location's extension.
    virtual std::optional<std::string> previewItemContentType() const { return std::nullopt; }
};

class PreviewController {
public:
    static bool canPreviewItem(const PreviewItem &item);
    static bool canPreviewItem(const platform::URL &url);
};

// The table behind canPreviewItem.
class PreviewSupport {
public:
    // The content type of an extension (compared ignoring case), none when unknown.
    static std::optional<std::string> contentTypeForExtension(const std::string &extension);
    static void setContentTypeForExtension(const std::string &extension, std::optional<std::string> type);
    static bool isPreviewable(const std::string &contentType);
    static void setPreviewable(const std::string &contentType, bool previewable);
    // Back to the built-in table.
    static void reset();
};

} // namespace Glancer
