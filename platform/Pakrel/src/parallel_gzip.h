// One gzip member (RFC 1952) compressed on several threads as its input comes: the input is cut
// into blocks of kParallelGzipBlock bytes, each deflated at the given level on a worker with the
// 32 KiB before it as its dictionary and ended on a byte boundary (a sync flush), so the blocks
// join into one deflate stream that any gzip reader takes, compressed about as well as by one
// thread. Memory stays bounded: at most twice as many blocks as workers are in flight.
//
// Invariants: output leaves in input order through one callback, on the caller's thread; the first
// failure (the callback's errno, or zlib's) is answered by every later call, and nothing more is
// written after it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Pakrel::detail {

inline constexpr size_t kParallelGzipBlock = 128 * 1024;

class ParallelGzip {
public:
    // Takes bytes to write; answers 0 or an errno.
    using Output = std::function<int(const unsigned char *bytes, size_t size)>;

    ParallelGzip(int level, unsigned workers, Output output);
    ~ParallelGzip();
    ParallelGzip(const ParallelGzip &) = delete;
    ParallelGzip &operator=(const ParallelGzip &) = delete;

    // 0 or the errno of the first failure.
    int write(const void *bytes, size_t size);
    // Compresses what is left and writes the trailer; 0 or an errno.
    int finish();

private:
    struct Block;
    void submit(bool last);
    // Writes finished blocks from the front; waits for the front one while more than `inFlight`
    // blocks are out.
    int drain(size_t inFlight);
    void work();
    int emit(const unsigned char *bytes, size_t size);

    const int level_;
    Output output_;
    std::vector<unsigned char> current_;
    std::vector<unsigned char> dictionary_; // the last 32 KiB of input before current_
    uint32_t crc_ = 0;
    uint64_t length_ = 0;
    bool headerWritten_ = false;
    int error_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Block>> waiting_; // to compress, in order
    std::deque<std::shared_ptr<Block>> ordered_; // every block not yet written, in order
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace Pakrel::detail
