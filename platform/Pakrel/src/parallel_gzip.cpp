// Blocks deflated on workers and joined in order behind one gzip header and trailer.
#include "parallel_gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>

namespace Pakrel::detail {

namespace {

constexpr size_t kWindow = 32 * 1024;

} // namespace

struct ParallelGzip::Block {
    std::vector<unsigned char> input;
    std::vector<unsigned char> dictionary;
    bool last = false;
    std::vector<unsigned char> output;
    bool done = false;
    int error = 0;
};

ParallelGzip::ParallelGzip(int level, unsigned workers, Output output)
    : level_(level), output_(std::move(output)) {
    current_.reserve(kParallelGzipBlock);
    for (unsigned i = 0; i < std::max(1u, workers); ++i)
        workers_.emplace_back([this] { work(); });
}

ParallelGzip::~ParallelGzip() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto &worker : workers_)
        worker.join();
}

int ParallelGzip::write(const void *bytes, size_t size) {
    const auto *at = static_cast<const unsigned char *>(bytes);
    while (size > 0 && error_ == 0) {
        size_t take = std::min(size, kParallelGzipBlock - current_.size());
        current_.insert(current_.end(), at, at + take);
        at += take;
        size -= take;
        if (current_.size() == kParallelGzipBlock) {
            submit(false);
            error_ = drain(2 * workers_.size());
        }
    }
    return error_;
}

int ParallelGzip::finish() {
    if (error_)
        return error_;
    submit(true);
    if ((error_ = drain(0)))
        return error_;
    const unsigned char trailer[8] = {
        static_cast<unsigned char>(crc_),          static_cast<unsigned char>(crc_ >> 8),
        static_cast<unsigned char>(crc_ >> 16),    static_cast<unsigned char>(crc_ >> 24),
        static_cast<unsigned char>(length_),       static_cast<unsigned char>(length_ >> 8),
        static_cast<unsigned char>(length_ >> 16), static_cast<unsigned char>(length_ >> 24)};
    return error_ = emit(trailer, sizeof trailer);
}

void ParallelGzip::submit(bool last) {
    auto block = std::make_shared<Block>();
    // (crc32 of no buffer answers its initial value, so an empty block is left out.)
    if (!current_.empty())
        crc_ = static_cast<uint32_t>(crc32(crc_, current_.data(), static_cast<uInt>(current_.size())));
    length_ += current_.size();
    block->dictionary = dictionary_;
    block->last = last;
    // The next block's dictionary: the window ending where this block ends.
    std::vector<unsigned char> next;
    if (current_.size() < kWindow)
        next.assign(dictionary_.end() -
                        static_cast<ptrdiff_t>(std::min(dictionary_.size(), kWindow - current_.size())),
                    dictionary_.end());
    next.insert(next.end(), current_.end() - static_cast<ptrdiff_t>(std::min(current_.size(), kWindow)),
                current_.end());
    dictionary_ = std::move(next);
    block->input.swap(current_);
    current_.clear();
    current_.reserve(kParallelGzipBlock);
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(block);
        ordered_.push_back(block);
    }
    changed_.notify_all();
}

int ParallelGzip::drain(size_t inFlight) {
    for (;;) {
        std::shared_ptr<Block> front;
        {
            std::unique_lock lock(mutex_);
            if (ordered_.empty())
                return 0;
            if (!ordered_.front()->done && ordered_.size() <= inFlight)
                return 0;
            changed_.wait(lock, [&] { return ordered_.front()->done; });
            front = ordered_.front();
            ordered_.pop_front();
        }
        if (front->error)
            return front->error;
        if (int error = emit(front->output.data(), front->output.size()))
            return error;
    }
}

int ParallelGzip::emit(const unsigned char *bytes, size_t size) {
    if (!headerWritten_) {
        headerWritten_ = true;
        // No name, no time, "Unix" as the system.
        const unsigned char header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
        if (int error = output_(header, sizeof header))
            return error;
    }
    return size == 0 ? 0 : output_(bytes, size);
}

void ParallelGzip::work() {
    for (;;) {
        std::shared_ptr<Block> block;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty())
                return;
            block = waiting_.front();
            waiting_.pop_front();
        }
        z_stream z{};
        int status = deflateInit2(&z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        if (status == Z_OK && !block->dictionary.empty())
            status = deflateSetDictionary(&z, block->dictionary.data(),
                                          static_cast<uInt>(block->dictionary.size()));
        if (status == Z_OK) {
            block->output.resize(deflateBound(&z, static_cast<uLong>(block->input.size())) + 16);
            z.next_in = block->input.data();
            z.avail_in = static_cast<uInt>(block->input.size());
            z.next_out = block->output.data();
            z.avail_out = static_cast<uInt>(block->output.size());
            status = deflate(&z, block->last ? Z_FINISH : Z_SYNC_FLUSH);
            const bool complete =
                block->last ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0 && z.avail_out > 0;
            status = complete ? Z_OK : Z_BUF_ERROR;
            block->output.resize(block->output.size() - z.avail_out);
        }
        deflateEnd(&z);
        {
            std::lock_guard lock(mutex_);
            block->error = status == Z_OK ? 0 : EIO;
            block->done = true;
        }
        changed_.notify_all();
    }
}

} // namespace Pakrel::detail
