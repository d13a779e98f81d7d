/*
 * Decides by file extension whether and how a gathered file is previewed. A caller asks
 * canPreviewItem first, then previewsAsText to learn whether to show the file itself or a copy
 * from textFileForURL, and passes that copy to removeTextFile when the preview ends.
 */
#include "editor/PLRBugFormAttachmentPreview.h"

#include "editor/PLRPreviewItemTXT.h"

#include <PlumoraData/log.h>

#include <Glancer/preview.h>

#include <Pakrel/copier.h>

#include <foundation/error.h>
#include <foundation/files.h>

#include <cerrno>

namespace {

bool isTextPreviewExtension(const std::string &extension) { return extension == "ips" || extension == "log"; }

} // namespace

// Strips one extension at most: "trace.ips.synced" is judged as "trace.ips", while "trace.ips"
// comes back unchanged.
platform::URL PLRBugFormAttachmentPreview::previewTypeURL(const platform::URL &url) {
    return url.pathExtension() == "synced" ? url.deletingPathExtension() : url;
}

bool PLRBugFormAttachmentPreview::previewsAsText(const platform::URL &url) {
    return isTextPreviewExtension(previewTypeURL(url).pathExtension());
}

bool PLRBugFormAttachmentPreview::canPreviewItem(const platform::URL &url) {
    std::string extension = previewTypeURL(url).pathExtension();
    if (extension == "zip")
        return false;
    if (isTextPreviewExtension(extension)) {
        // The text wrapper takes a location rebuilt from its string form; if that cannot be
        // parsed, the file counts as not previewable.
        auto item = platform::URL::fromString(url.absoluteString());
        return item && Glancer::PreviewController::canPreviewItem(PLRPreviewItemTXT(*item));
    }
    return Glancer::PreviewController::canPreviewItem(url);
}

platform::URL PLRBugFormAttachmentPreview::textFileForURL(const platform::URL &url) {
    // Just the last extension is replaced, so "trace.ips" becomes "trace.txt" and
    // "trace.ips.synced" becomes "trace.ips.txt".
    std::string name = url.deletingPathExtension().lastPathComponent() + ".txt";
    platform::URL copy =
        platform::URL::fileURL(platform::files::temporaryFolder()).appendingPathComponent(name);
    std::string target = copy.filePath().value_or(std::string());
    (void)platform::files::removeItem(target);
    // The kernel moves the bytes; a link as the source is refused rather than followed.
    auto copier = Pakrel::Copier::create();
    // A copier that could not be created is reported as an I/O error, so both failures reach the
    // same log line.
    int error = copier ? copier->copy(url.filePath().value_or(std::string()), target) : EIO;
    if (error != 0)
        PLRLog::logError(PLR_CALLER("+[PLRBugFormAttachmentPreview textFileForURL:]"),
                         "Error copying file: %@", platform::Error::posix(error));
    return copy;
}

// Deletes whatever file it is given, so pass it the copy and not the gathered original.
void PLRBugFormAttachmentPreview::removeTextFile(const platform::URL &copy) {
    if (auto path = copy.filePath())
        (void)platform::files::removeItem(*path);
}
