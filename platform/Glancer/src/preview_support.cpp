/*
 * Decides whether a file can be previewed: it must be an existing regular file, and its content
 * type, given by the item or looked up by extension, must be in the previewable set. Both lookups
 * read one process-wide table behind one mutex. That mutex is not recursive, so each
 * PreviewSupport function takes it once and canPreviewItem calls them without holding it.
 */
#include <Glancer/preview.h>

#include <foundation/files.h>
#include <foundation/text.h>
#include <foundation/type_identifiers.h>

#include <map>
#include <mutex>
#include <set>

namespace Glancer {
namespace {

// The halves are independent: an extension may map to a type that is not previewable, as "zip"
// does.
struct Table {
    std::map<std::string, std::string> typeByExtension; // lower-case extension
    std::set<std::string> previewable;
};

Table builtInTable() {
    Table t;
    t.typeByExtension = {
        {"txt", platform::kTypePlainText},
        {"text", platform::kTypePlainText},
        {"log", "public.log"},
        {"ips", "public.crash-report"},
        {"png", "public.png"},
        {"jpg", "public.jpeg"},
        {"jpeg", "public.jpeg"},
        {"heic", "public.heic"},
        {"gif", "com.compuserve.gif"},
        {"mov", "com.apple.quicktime-movie"},
        {"mp4", "public.mpeg-4"},
        {"pdf", "com.adobe.pdf"},
        {"html", "public.html"},
        {"json", "public.json"},
        {"plist", "com.apple.property-list"},
        {"zip", "public.zip-archive"},
        {"gz", "org.gnu.gnu-zip-archive"},
    };
    // Matching is by exact string, so a general type listed here does not admit more specific
    // ones. The log, crash report and archive types above are known but left out, and such files
    // are refused.
    t.previewable = {platform::kTypePlainText,
                     "public.png",
                     "public.jpeg",
                     "public.heic",
                     "com.compuserve.gif",
                     "com.apple.quicktime-movie",
                     "public.mpeg-4",
                     "com.adobe.pdf",
                     "public.html",
                     "public.json",
                     "com.apple.property-list",
                     platform::kTypeImage,
                     platform::kTypeMovie};
    return t;
}

std::mutex &tableMutex() {
    static std::mutex m;
    return m;
}

// The reference is only to be used while tableMutex is held.
Table &table() {
    static Table t = builtInTable();
    return t;
}

// A location with no file path, such as a web address, is refused before the file system is asked.
bool isRegularFile(const platform::URL &url) {
    auto path = url.filePath();
    if (!path)
        return false;
    auto attributes = platform::files::attributes(*path);
    return attributes && attributes->type == platform::files::FileType::Regular;
}

} // namespace

std::optional<std::string> PreviewSupport::contentTypeForExtension(const std::string &extension) {
    std::lock_guard lock(tableMutex());
    auto it = table().typeByExtension.find(platform::lowercased(extension));
    if (it == table().typeByExtension.end())
        return std::nullopt;
    // The string is copied into the result before the lock is released, so later table changes
    // cannot affect the caller.
    return it->second;
}

void PreviewSupport::setContentTypeForExtension(const std::string &extension,
                                                std::optional<std::string> type) {
    std::lock_guard lock(tableMutex());
    // Lowered just as in the lookup; an entry stored under "PNG" would otherwise never be found.
    auto key = platform::lowercased(extension);
    if (type)
        table().typeByExtension[key] = *type;
    else
        table().typeByExtension.erase(key);
}

bool PreviewSupport::isPreviewable(const std::string &contentType) {
    std::lock_guard lock(tableMutex());
    return table().previewable.count(contentType) != 0;
}

void PreviewSupport::setPreviewable(const std::string &contentType, bool previewable) {
    std::lock_guard lock(tableMutex());
    if (previewable)
        table().previewable.insert(contentType);
    else
        table().previewable.erase(contentType);
}

void PreviewSupport::reset() {
    std::lock_guard lock(tableMutex());
    table() = builtInTable();
}

bool PreviewController::canPreviewItem(const PreviewItem &item) {
    // The item's type wins over the extension in both directions: a .log file declared plain text
    // passes, a .txt file declared a zip archive fails.
    if (auto type = item.previewItemContentType())
        return isRegularFile(item.previewItemURL()) && PreviewSupport::isPreviewable(*type);
    return canPreviewItem(item.previewItemURL());
}

bool PreviewController::canPreviewItem(const platform::URL &url) {
    if (!isRegularFile(url))
        return false;
    auto type = PreviewSupport::contentTypeForExtension(url.pathExtension());
    // An unknown extension gives no type, and the test stops before dereferencing it.
    return type && PreviewSupport::isPreviewable(*type);
}

} // namespace Glancer
