// PLRArchive: the submission archive writer, a gzip-compressed ustar file: libarchive writes the tar
// stream and Pakrel::ParallelGzipWriter compresses it on several threads.
//
// Invariants:
// - Only regular files become entries; folders are walked (no entry of their own) and every other
//   kind of item (links, FIFOs, sockets, devices) is skipped with a log line, so nothing blocks and no
//   link leads out of the submission folder.
// - An entry holds exactly the bytes its header announces; a file that cannot be opened or that ends
//   early fails the archive instead of padding it with zeros.
// - Output goes to a partial file beside the archive (its name with ".part" appended) and is renamed
//   to the archive's name only once the archive is closed whole, so whatever ends the process, a
//   file at the archive's path is a complete archive. Any failure (open, read, header, data, the end)
//   is remembered; closeArchive then removes the partial file and answers the first failure.
// - Paths are device paths.
#pragma once

#include <foundation/result.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

class PLRArchive {
public:
    // None (with the log line) when the file cannot be opened for writing.
    static std::unique_ptr<PLRArchive> initWithPath(const std::string &path);
    ~PLRArchive();
    PLRArchive(const PLRArchive &) = delete;
    PLRArchive &operator=(const PLRArchive &) = delete;

    void addFileToArchive(const std::string &path, const std::string &fileName);
    void addDirectoryToArchive(const std::string &path, const std::string &dirName);
    // An entry made of the bytes themselves (a regular file, mode 0644, stamped now).
    void addDataToArchive(const std::string &bytes, const std::string &entryName);
    // A file met under `entryName` is written as `replacement` instead.
    void renameEntry(const std::string &entryName, const std::string &replacement);
    // Writes the end of the archive and releases it; on any failure the file is removed.
    platform::Status closeArchive();

    const std::optional<platform::Error> &failure() const { return failure_; }

    // The partial file an archive at `path` is written to.
    static std::string partialPath(const std::string &path) { return path + ".part"; }
    // The archive of a submission folder, and the folder of an archive: the archive's path is the
    // folder's with ".tar.gz" appended.
    static std::string archivePathOfFolder(const std::string &folder) { return folder + ".tar.gz"; }
    static std::string folderOfArchive(const std::string &archivePath);
    // Whether the file at the path reads to its end as a gzip-compressed tar archive.
    static bool isCompleteArchive(const std::string &path);

private:
    struct Handle;
    explicit PLRArchive(std::string path);
    void fail(platform::Error error);

    std::string path_;
    std::unique_ptr<Handle> handle_;
    std::optional<platform::Error> failure_;
    std::map<std::string, std::string> renamed_;
    bool closed_ = false;
};
