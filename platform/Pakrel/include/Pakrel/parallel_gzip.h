// ParallelGzipWriter: one gzip stream (a single member) whose deflate data is made on several
// threads. The input is cut into fixed blocks; each block is compressed on its own, primed with the
// last 32 KiB of the block before it, and ends on a byte boundary without closing the stream, so the
// blocks laid end to end are one deflate stream; their CRCs are combined in order.
//
// Invariants:
// - The sink receives the compressed stream in order, only on the thread that calls write() and
//   finish(), and only from inside those calls.
// - At most a fixed number of blocks is in flight (being filled, compressed or waiting for the sink):
//   memory stays bounded whatever the length of the input.
// - The first block is compressed on the calling thread and reaches the sink before the second is
//   taken: a stream shorter than a block starts no thread, and output begins with the first block.
// - Once the sink refuses bytes or zlib fails, every later call answers false and the sink is not
//   called again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace Pakrel {

class ParallelGzipWriter {
public:
    // Takes the next compressed bytes; false stops the writer.
    using Sink = std::function<bool(const uint8_t *bytes, size_t length)>;

    struct Options {
        int level = 6;                // zlib's level, as gzip's default
        unsigned threads = 0;         // compressing threads; 0: the machine's cores, at most 16
        size_t blockSize = 128 << 10; // input bytes per block
    };

    explicit ParallelGzipWriter(Sink sink);
    ParallelGzipWriter(Sink sink, Options options);
    // Stops the threads; a stream not finished stays incomplete.
    ~ParallelGzipWriter();
    ParallelGzipWriter(const ParallelGzipWriter &) = delete;
    ParallelGzipWriter &operator=(const ParallelGzipWriter &) = delete;

    bool write(const void *bytes, size_t length);
    // Compresses what is left and writes the stream's end (CRC and length).
    bool finish();

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

} // namespace Pakrel
