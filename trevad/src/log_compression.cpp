// bzip2 of a rotated log file: block size 9, read in 32 KiB pieces, the target made exclusively.
#include "log_compression.h"

#include <TrevadShared/logging.h>

#include <bzlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace trevad::detail {

void compressLogFile(int folderFd, const std::string &name) {
    _TVDLog(kLogNotice, "compressing old log file %s\n", name.c_str());
    const std::string target = name + ".bz2";
    int in = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        _TVDLog(kLogDebug, "unable to open log file '%s' for compression: %s\n", name.c_str(),
                std::strerror(errno));
        return;
    }
    int outFd =
        ::openat(folderFd, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE *out = outFd >= 0 ? ::fdopen(outFd, "wb") : nullptr;
    if (!out) {
        _TVDLog(kLogDebug, "unable to open log compression target '%s': %s\n", target.c_str(),
                std::strerror(errno));
        if (outFd >= 0)
            ::close(outFd);
        ::close(in);
        return;
    }
    int bzError = BZ_OK;
    BZFILE *stream = BZ2_bzWriteOpen(&bzError, out, 9, 0, 0);
    bool whole = false;
    if (bzError != BZ_OK) {
        _TVDLog(kLogDebug, "BZ2_bzWriteOpen failed: %d (%s)\n", bzError,
                bzError == BZ_IO_ERROR ? std::strerror(errno) : "");
    } else {
        std::vector<char> piece(32768);
        for (;;) {
            ssize_t n = ::read(in, piece.data(), piece.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                _TVDLog(kLogDebug, "unable to read from log file %s: %s\n", name.c_str(),
                        std::strerror(errno));
                break;
            }
            if (n == 0) {
                whole = true;
                break;
            }
            BZ2_bzWrite(&bzError, stream, piece.data(), static_cast<int>(n));
            if (bzError != BZ_OK) {
                _TVDLog(kLogDebug, "BZ2_bzWrite failed: %d (%s)\n", bzError,
                        bzError == BZ_IO_ERROR ? std::strerror(errno) : "");
                break;
            }
        }
        BZ2_bzWriteClose(&bzError, stream, whole ? 0 : 1, nullptr, nullptr);
        whole = whole && bzError == BZ_OK;
    }
    whole = ::fclose(out) == 0 && whole;
    ::close(in);
    ::unlinkat(folderFd, whole ? name.c_str() : target.c_str(), 0);
}

} // namespace trevad::detail
