// Gzip on zlib: 64 KiB read, deflated and written at a time; a failure cuts the target back.
#include <Helmkit/gzip.h>

#include "gzip_hooks.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Helmkit {

namespace {

platform::Error zlibError(int code, const z_stream &stream) {
    return platform::Error::make("HelmkitGzipErrorDomain", code,
                                 std::string("zlib: ") + (stream.msg ? stream.msg : zError(code)));
}

// The member's target and how much of it is written; a test's armed failure stops it at a byte.
struct Sink {
    int fd;
    size_t written = 0;
    detail::GzipFailure failure = detail::takeGzipFailure();
};

platform::Status writeAll(Sink &sink, const unsigned char *bytes, size_t size) {
    while (size > 0) {
        size_t allowed = size;
        if (sink.failure.atByte != 0) {
            if (sink.written >= sink.failure.atByte)
                return platform::Error::posix(sink.failure.error, "write gzip member");
            allowed = std::min(size, sink.failure.atByte - sink.written);
        }
        ssize_t n = ::write(sink.fd, bytes, allowed);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return platform::Error::posix(errno, "write gzip member");
        bytes += n;
        size -= static_cast<size_t>(n);
        sink.written += static_cast<size_t>(n);
    }
    return {};
}

// Where the member begins: the target's offset, or its end when it appends.
platform::Result<off_t> memberStart(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return platform::Error::posix(errno, "gzip target");
    if (flags & O_APPEND) {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return platform::Error::posix(errno, "gzip target");
        return st.st_size;
    }
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0)
        return platform::Error::posix(errno, "gzip target");
    return at;
}

struct Deflater {
    z_stream stream{};
    bool open = false;
    ~Deflater() {
        if (open)
            deflateEnd(&stream);
    }
};

platform::Status deflateInto(int sourceFd, int targetFd, int level) {
    Deflater deflater;
    // 15 window bits plus 16: a gzip header and trailer around the deflate stream.
    int status = deflateInit2(&deflater.stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK)
        return zlibError(status, deflater.stream);
    deflater.open = true;
    auto in = std::make_unique<unsigned char[]>(kGzipPieceSize);
    auto out = std::make_unique<unsigned char[]>(kGzipPieceSize);
    z_stream &z = deflater.stream;
    Sink sink{targetFd};
    int flush = Z_NO_FLUSH;
    do {
        ssize_t n = ::read(sourceFd, in.get(), kGzipPieceSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return platform::Error::posix(errno, "read gzip source");
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = in.get();
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = out.get();
            z.avail_out = static_cast<uInt>(kGzipPieceSize);
            status = deflate(&z, flush);
            if (status == Z_STREAM_ERROR)
                return zlibError(status, z);
            PLATFORM_TRY(writeAll(sink, out.get(), kGzipPieceSize - z.avail_out));
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    return status == Z_STREAM_END ? platform::Status() : platform::Status(zlibError(status, z));
}

} // namespace

platform::Status gzipFile(int sourceFd, int targetFd, int level) {
    PLATFORM_TRY_ASSIGN(off_t start, memberStart(targetFd));
    auto compressed = deflateInto(sourceFd, targetFd, level);
    if (!compressed.ok()) {
        // A cut member would read as a damaged archive; the target goes back to where it was.
        if (::ftruncate(targetFd, start) == 0)
            (void)::lseek(targetFd, start, SEEK_SET);
    }
    return compressed;
}

} // namespace Helmkit
