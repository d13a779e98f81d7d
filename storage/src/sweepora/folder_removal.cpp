// Removal with or without a context (see folder_removal.h); the marker numbers in the item lines
// tell which rule took each item.
#include <SweeporaSystemFiles/folder_removal.h>

#include <SweeporaSystemFiles/file_system_names.h>
#include <SweeporaSystemFiles/service_log.h>

#include <foundation/files.h>

#include <cstring>

namespace SweeporaSystemFiles {

using namespace platform;
using log::Level;

namespace {

// Empties a folder, either completely or only until enough bytes are gone, and returns how much
// that freed. The walk itself is done by removeContents(); the callbacks here decide on each item,
// keep the counts and log failures. The confirm and removed callbacks work together through the
// context: one compares its deleted count with the need, the other raises it.
constexpr const char *kRoutine = "sweepora_remove_folder_contents";
constexpr int kUnconditionalMarker = 311;
constexpr int kRemovingMarker = 330;
constexpr int kKeepingMarker = 333;
constexpr int kNoListMarker = 337;

} // namespace

uint64_t removeFolderContents(const std::string &path, RemovalContext *context) {
    ServiceLog &log = ServiceLog::shared("com.corvane.sweepora");
    uint64_t freed = 0;
    files::RemovalCallbacks callbacks;
    if (!context)
        log.log(Level::Notice, kRoutine, "NO CONTEXT, unconditionally removing %s",
                displayName(path).c_str());
    // Item lines are debug lines: with the log above that, a purge of many files formats none.
    const bool itemLines = log.enabled(Level::Debug);
    // The format must take the marker number first and the path second.
    auto itemLine = [&](int marker, const char *fmt, const files::RemovalItem &item) {
        if (itemLines)
            log.write(Level::Debug, kRoutine, format(fmt, marker, displayName(item.path).c_str()));
    };
    callbacks.confirm = [&](const files::RemovalItem &item) {
        // Comes before the context checks so that the service's own log folder is kept in every
        // mode.
        if (item.type == files::FileType::Folder && isServiceLogFolder(item.path))
            return false;
        if (!context) {
            itemLine(kUnconditionalMarker, "%d unconditionally removing %s", item);
            return true;
        }
        if (!context->files) {
            itemLine(kNoListMarker, "%d unconditionally removing %s", item);
            return true;
        }
        // The test is made before an item's size is known to the count, so the last file may
        // overshoot: with 100 needed and files of 60 and 70 bytes both go, deleted becomes 130,
        // and the next item is kept.
        if (context->deleted < context->needed) {
            if (itemLines)
                log.write(Level::Debug, kRoutine,
                          format("needed: %llu, deleted: %llu key: %@, path: %s",
                                 static_cast<unsigned long long>(context->needed),
                                 static_cast<unsigned long long>(context->deleted),
                                 displayName(item.relative), displayName(item.path).c_str()));
            return true;
        }
        itemLine(kKeepingMarker, "%d NOT removing %s", item);
        return false;
    };
    callbacks.removed = [&](const files::RemovalItem &item) {
        // Folders and files with other links are left out, since their removal does not surely
        // free the file's space.
        if (item.type != files::FileType::Folder && item.linkCount == 1)
            freed += item.allocatedBytes;
        if (!context || !context->files)
            return;
        // The size is the one recorded when measuring. Items not in the list, such as folders,
        // linked files or files created since, are removed but count as 0.
        auto listed = context->files->find(item.relative);
        uint64_t bytes = listed == context->files->end() ? 0 : listed->second;
        context->deleted += bytes;
        if (itemLines)
            log.write(Level::Debug, kRoutine,
                      format("%d removing %s (%llu bytes)", kRemovingMarker, displayName(item.path).c_str(),
                             static_cast<unsigned long long>(bytes)));
    };
    // Only logs; a failed item adds nothing to either count, so under a context further files are
    // taken in its place.
    callbacks.failed = [&](const files::RemovalItem &item, const Error &e) {
        log.log(Level::Error, kRoutine, "remove file ERROR for %s : %s", displayName(item.path).c_str(),
                std::strerror(static_cast<int>(e.code())));
    };
    if (Status removed = files::removeContents(path, callbacks); !removed.ok())
        log.log(Level::Error, kRoutine, "removefile failed for %s : %s", displayName(path).c_str(),
                std::strerror(static_cast<int>(removed.error().code())));
    return context ? context->deleted : freed;
}

} // namespace SweeporaSystemFiles
