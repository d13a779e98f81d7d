// PLRArchive: the submission archive writer, a gzip-compressed ustar file on libarchive.
//
// Invariants:
// - Only regular files become entries; folders are walked (no entry of their own) and every other
//   kind of item (links, FIFOs, sockets, devices) is skipped with a log line, so nothing blocks and no
//   link leads out of the submission folder.
// - An entry holds exactly the bytes its header announces; a file that cannot be opened or that ends
//   early fails the archive instead of padding it with zeros.
// - Output goes through the writer's own callback. Any failure (open, read, header, data, the end)
//   is remembered; closeArchive then removes the partial file and answers the first failure, so a
//   file at the archive's path is always a complete archive.
// - Paths are device paths.
#pragma once

#include <foundation/result.h>

#include <cstdint>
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
    // Writes the end of the archive and releases it; on any failure the file is removed.
    platform::Status closeArchive();

    const std::optional<platform::Error> &failure() const { return failure_; }

    // Tests: the output of every archive opened afterwards fails with `error` once `bytes` bytes have
    // been written (0: never).
    static void failOutputAfter(uint64_t bytes, int error);

private:
    struct Handle;
    explicit PLRArchive(std::string path);
    void fail(platform::Error error);

    std::string path_;
    std::unique_ptr<Handle> handle_;
    std::optional<platform::Error> failure_;
    bool closed_ = false;
};
