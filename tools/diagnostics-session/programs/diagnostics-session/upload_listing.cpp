/*
 * Lists a file's entries through libarchive, reading one header after another and skipping the
 * contents, so nothing is unpacked.
 */
#include "upload_listing.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace diagnostics_session {

ArchiveListing listArchive(const std::string &hostPath) {
    ArchiveListing listing;
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (archive_read_open_filename(reader.get(), hostPath.c_str(), 64 * 1024) != ARCHIVE_OK)
        return listing;
    archive_entry *entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        listing.isArchive = true;
        const char *path = archive_entry_pathname(entry);
        listing.entries.push_back(std::string(path ? path : "?") + " (" +
                                  std::to_string(archive_entry_size(entry)) + " bytes)");
        archive_read_data_skip(reader.get());
    }
    // The loop ends on the first status other than ARCHIVE_OK. A failure after two good headers
    // leaves two entries with complete false; if no header was read, isArchive stays false and so
    // does complete.
    listing.complete = listing.isArchive && status == ARCHIVE_EOF;
    return listing;
}

} // namespace diagnostics_session
