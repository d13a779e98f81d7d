/*
 * Compresses and expands byte buffers with zlib or bzip2, chosen by the compression type. Both
 * expanders run the same loop: `grow` makes room when the buffer is full, the decoder fills the
 * free tail, and `produced` is worked out again from the space left. A result comes back only if
 * the stream ended, used up its input and stayed within the cap; any other outcome gives none.
 */
#include "compression.h"

#include <FLMessages/names.h>

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

namespace fl::compression {

namespace {

constexpr size_t kFirstChunk = 64 * 1024;

// Room for the next output: first a guess from the input (resources expand about eightfold), then
// doubling, but never past cap + 1 (one byte past the cap proves the expansion too large).
bool grow(std::vector<uint8_t> &out, size_t produced, size_t cap, size_t inputSize) {
    if (produced > cap)
        return false;
    const size_t first = std::max(kFirstChunk, inputSize * 8);
    // With a cap of 100,000 and 1,000 input bytes the buffer is 65,536 and then 100,001 bytes, not
    // 131,072. If that last byte gets filled, the expansion is refused.
    const size_t wanted = std::min(cap + 1, out.empty() ? first : out.size() * 2);
    // Keeps the free tail within what the decoders' 32-bit `avail_out` can express.
    out.resize(std::min(wanted, produced + static_cast<size_t>(UINT_MAX)));
    return true;
}

std::optional<std::vector<uint8_t>> inflateZlib(std::span<const uint8_t> bytes, size_t cap) {
    // `avail_in` is 32 bits wide, so a longer input would be cut short by the cast below.
    if (bytes.size() > UINT_MAX)
        return std::nullopt;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    std::vector<uint8_t> out;
    stream.next_in = const_cast<Bytef *>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    size_t produced = 0;
    bool ok = false;
    for (;;) {
        if (produced == out.size() && !grow(out, produced, cap, bytes.size()))
            break;
        // Set again on each round because growing may have moved the buffer.
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(out.size() - produced);
        const int result = inflate(&stream, Z_NO_FLUSH);
        produced = out.size() - stream.avail_out;
        if (result == Z_STREAM_END) {
            // Input left after the stream's end makes it fail, and the cap is checked again
            // because the buffer may hold one byte more than allowed.
            ok = stream.avail_in == 0 && produced <= cap;
            break;
        }
        // Output room left but no progress: the input ended before the stream did.
        if ((result != Z_OK && result != Z_BUF_ERROR) || stream.avail_out != 0)
            break;
    }
    // Every way out of the loop passes here, so the decoder's state is released on failure as
    // well.
    inflateEnd(&stream);
    if (!ok)
        return std::nullopt;
    out.resize(produced);
    return out;
}

std::optional<std::vector<uint8_t>> expandBzip2(std::span<const uint8_t> bytes, size_t cap) {
    if (bytes.size() > UINT_MAX)
        return std::nullopt;
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
        return std::nullopt;
    std::vector<uint8_t> out;
    stream.next_in = reinterpret_cast<char *>(const_cast<uint8_t *>(bytes.data()));
    stream.avail_in = static_cast<unsigned>(bytes.size());
    size_t produced = 0;
    bool ok = false;
    for (;;) {
        if (produced == out.size() && !grow(out, produced, cap, bytes.size()))
            break;
        stream.next_out = reinterpret_cast<char *>(out.data() + produced);
        stream.avail_out = static_cast<unsigned>(out.size() - produced);
        const int result = BZ2_bzDecompress(&stream);
        produced = out.size() - stream.avail_out;
        if (result == BZ_STREAM_END) {
            ok = stream.avail_in == 0 && produced <= cap;
            break;
        }
        // `BZ_OK` with output room left means the input ran out before the stream's end; looping
        // again would make no progress.
        if (result != BZ_OK || stream.avail_out != 0)
            break;
    }
    BZ2_bzDecompressEnd(&stream);
    if (!ok)
        return std::nullopt;
    out.resize(produced);
    return out;
}

} // namespace

std::optional<std::vector<uint8_t>> compress(int32_t type, std::span<const uint8_t> bytes) {
    // Leaves headroom so that the enlarged output size computed for bzip2 still fits an
    // `unsigned`.
    if (bytes.size() > UINT_MAX / 2)
        return std::nullopt;
    std::vector<uint8_t> out;
    if (type == ZLIB) {
        // `length` goes in as the buffer's capacity and comes back as the bytes written, which the
        // second `resize` trims to.
        uLongf length = compressBound(static_cast<uLong>(bytes.size()));
        out.resize(length);
        if (compress2(out.data(), &length, bytes.data(), static_cast<uLong>(bytes.size()),
                      Z_DEFAULT_COMPRESSION) != Z_OK)
            return std::nullopt;
        out.resize(length);
    } else if (type == BZIP2) {
        // bzip2's worst case is the input plus 1% plus 600 bytes: 10,000 bytes need room for
        // 10,700.
        unsigned length = static_cast<unsigned>(bytes.size() + bytes.size() / 100 + 600);
        out.resize(length);
        if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out.data()), &length,
                                     reinterpret_cast<char *>(const_cast<uint8_t *>(bytes.data())),
                                     static_cast<unsigned>(bytes.size()), 9, 0, 0) != BZ_OK)
            return std::nullopt;
        out.resize(length);
    } else {
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<uint8_t>> expand(int32_t type, std::span<const uint8_t> bytes, size_t cap) {
    if (type == ZLIB)
        return inflateZlib(bytes, cap);
    if (type == BZIP2)
        return expandBzip2(bytes, cap);
    return std::nullopt;
}

} // namespace fl::compression
