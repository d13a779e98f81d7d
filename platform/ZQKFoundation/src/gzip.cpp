/*
 * Compresses to and inflates from a single gzip member held wholly in memory, using zlib.
 * Compression runs in one call into a buffer sized for the worst case; inflation grows its output
 * piece by piece so a caller's limit bounds the memory used. Each path that has initialised a
 * stream ends it before returning.
 */
#include <ZQKFoundation/gzip.h>

#include <zlib.h>

#include <climits>

namespace zqk {

namespace {

// To zlib, 15 is the largest window and the added 16 selects the gzip header and trailer in place
// of the zlib ones.
constexpr int kGzipWindowBits = 15 + 16;
constexpr size_t kPiece = 256 * 1024;

platform::Error gzipError(GzipError code, const char *what) {
    return platform::Error::make(kGzipErrorDomain, code, what);
}

} // namespace

bool isGzip(const platform::Data &bytes) { return bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b; }

platform::Result<platform::Data> gzipCompress(const platform::Data &bytes) {
    // avail_in is a 32-bit count on common platforms, so a larger size would be silently shortened
    // by the cast below.
    if (bytes.size() > UINT_MAX)
        return gzipError(kGzipFailed, "input too large to compress");
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return gzipError(kGzipFailed, "deflateInit2 failed");
    platform::Data out(deflateBound(&z, static_cast<uLong>(bytes.size())));
    z.next_in = const_cast<Bytef *>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        return gzipError(kGzipFailed, "deflate failed");
    return out;
}

platform::Result<platform::Data> gzipInflate(const platform::Data &bytes, size_t limit) {
    if (!isGzip(bytes) || bytes.size() > UINT_MAX)
        return gzipError(kGzipCorrupt, "not gzip data");
    z_stream z{};
    if (inflateInit2(&z, kGzipWindowBits) != Z_OK)
        return gzipError(kGzipFailed, "inflateInit2 failed");
    z.next_in = const_cast<Bytef *>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    platform::Data out;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // Grows by pieces and never beyond the limit plus one byte, which tells an overrun.
        const size_t have = out.size();
        // With limit 0 the first round offers one byte: an empty member can still end, while any
        // output is an overrun.
        const size_t room = std::min(kPiece, limit + 1 - have);
        out.resize(have + room);
        z.next_out = out.data() + have;
        z.avail_out = static_cast<uInt>(room);
        rc = inflate(&z, Z_NO_FLUSH);
        out.resize(have + (room - z.avail_out));
        // Tested before rc, so output past the limit is reported as too large even if the same
        // call also met damage.
        if (out.size() > limit) {
            inflateEnd(&z);
            return gzipError(kGzipOutputTooLarge, "inflated data larger than allowed");
        }
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&z);
            return gzipError(kGzipCorrupt, "damaged or cut gzip data");
        }
        // Input is used up and output room remains, so inflate has nothing left to give and the
        // member never ended.
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
            inflateEnd(&z);
            return gzipError(kGzipCorrupt, "cut gzip data");
        }
    }
    // inflate stops at the end of the first member, so a second concatenated member is refused
    // like any other extra bytes.
    const bool trailing = z.avail_in != 0;
    inflateEnd(&z);
    if (trailing)
        return gzipError(kGzipCorrupt, "bytes after the gzip member");
    return out;
}

} // namespace zqk
