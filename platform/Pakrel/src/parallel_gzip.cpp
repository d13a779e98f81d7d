// The parallel gzip writer (see parallel_gzip.h): blocks primed with the previous 32 KiB, raw deflate
// ended by a sync flush (an empty stored block) except the last, which finishes the stream.
#include <Pakrel/parallel_gzip.h>

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Pakrel {

namespace {

// Deflate's window: what a block may refer back to.
constexpr size_t kWindow = 32 << 10;
// Caps only the automatic thread count; an Options::threads other than zero is used as given.
constexpr unsigned kMostThreads = 16;

// One piece of the stream on its way through the writer. The calling thread fills input,
// dictionary and last before handing it over; whoever compresses it fills output, crc and ok, and
// the calling thread reads those only once done is set.
struct Block {
    std::vector<uint8_t> input; // the dictionary (the stream's previous bytes), then the block's data
    size_t dictionary = 0;
    bool last = false;
    std::vector<uint8_t> output;
    uLong crc = 0;
    bool done = false; // set under the writer's lock once output and crc are final
    bool ok = false;

    // Zero for the closing block when finish() finds nothing left to compress.
    size_t dataLength() const { return input.size() - dictionary; }
};

// One deflate state, reset for every block a thread compresses.
class Deflater {
public:
    // Negative window bits select raw deflate: the gzip header, checksum and trailer come from
    // Engine::writeOut, so zlib must add none of its own.
    explicit Deflater(int level) {
        ready_ = deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ready_)
            deflateEnd(&stream_);
    }
    // zlib's internal state points back at its z_stream, so a copied Deflater could neither
    // compress nor be ended properly.
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // Fills output, crc and returns whether the block is whole. The dictionary must be set after
    // the reset, which forgets the previous one, and before the first deflate call; its bytes are
    // matched against but not emitted or counted in crc.
    bool compress(Block &block) {
        if (!ready_ || deflateReset(&stream_) != Z_OK)
            return false;
        if (block.dictionary &&
            deflateSetDictionary(&stream_, block.input.data(), static_cast<uInt>(block.dictionary)) != Z_OK)
            return false;
        const uint8_t *data = block.input.data() + block.dictionary;
        const size_t length = block.dataLength();
        block.crc = crc32_z(0, data, length);
        // The estimate normally lets one deflate call do; the spare 16 bytes leave room for the
        // flush marker, and the loop below grows the buffer if that is still too little.
        block.output.resize(deflateBound(&stream_, static_cast<uLong>(length)) + 16);
        stream_.next_in = const_cast<Bytef *>(data);
        stream_.avail_in = static_cast<uInt>(length);
        size_t used = 0;
        const int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            // Worked out anew on each pass, because the resize at the end of the loop may move the
            // buffer.
            stream_.next_out = block.output.data() + used;
            stream_.avail_out = static_cast<uInt>(block.output.size() - used);
            const int result = deflate(&stream_, flush);
            used = block.output.size() - stream_.avail_out;
            if (result == Z_STREAM_ERROR)
                return false;
            // A sync flush is over only when all input is taken and output space remains: a full
            // buffer may mean that more bytes are still held inside zlib. The last block has a
            // clear end instead, Z_STREAM_END.
            const bool complete =
                block.last ? result == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0;
            if (complete)
                break;
            if (stream_.avail_out != 0)
                return false; // no progress with room to spare
            block.output.resize(block.output.size() * 2);
        }
        block.output.resize(used);
        return true;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
};

} // namespace

// Shared by one calling thread and the workers. The caller cuts the input, hands out blocks and
// does all the writing, so the sink, crc and length need no lock; the mutex guards the two queues,
// stopping and each queued block's done flag.
struct ParallelGzipWriter::Engine {
    Sink sink;
    Options options;
    size_t mostInFlight = 2;

    // The calling thread's side.
    std::vector<uint8_t> filling;
    std::vector<uint8_t> window; // the last kWindow bytes handed to blocks
    bool firstTaken = false;
    bool headerWritten = false;
    bool failed = false;
    bool finished = false;
    uLong crc = crc32_z(0, nullptr, 0);
    uint64_t length = 0;
    std::unique_ptr<Deflater> own;

    // Shared with the threads.
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable compressed;
    std::deque<std::shared_ptr<Block>> order; // handed to the threads, not yet written, in stream order
    // Plain pointers suffice: order owns the same blocks and lets go of one only after it is done.
    std::deque<Block *> pending;              // not yet taken by a thread
    bool stopping = false;
    std::vector<std::thread> threads;

    // Workers finish the block in hand and leave the pending ones. The join must come before the
    // members are destroyed, since the workers use the queues and the blocks that order owns.
    ~Engine() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        work.notify_all();
        for (auto &thread : threads)
            thread.join();
    }

    // A worker's loop. Compression runs without the lock so that blocks proceed side by side;
    // results are published under it, which makes output and crc visible to the thread that sees
    // done.
    void run() {
        Deflater deflater(options.level);
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [&] { return stopping || !pending.empty(); });
            if (stopping)
                return;
            Block *block = pending.front();
            pending.pop_front();
            lock.unlock();
            const bool ok = deflater.compress(*block);
            lock.lock();
            block->ok = ok;
            block->done = true;
            compressed.notify_all();
        }
    }

    // The one way to the sink. The first refusal sets failed, after which the sink is not called
    // again.
    bool emit(const uint8_t *bytes, size_t count) {
        if (!failed && count && !sink(bytes, count))
            failed = true;
        return !failed;
    }

    // Must be given blocks in stream order, because both the deflate data and the running checksum
    // depend on it. The header goes out with the first block, so even an empty stream gets header,
    // final block and trailer.
    bool writeOut(const Block &block) {
        if (failed)
            return false;
        if (!block.ok) {
            failed = true;
            return false;
        }
        if (!headerWritten) {
            // No name, no time stamp, made on Unix.
            static const uint8_t kHeader[10] = {0x1f, 0x8b, Z_DEFLATED, 0, 0, 0, 0, 0, 0, 3};
            headerWritten = true;
            if (!emit(kHeader, sizeof kHeader))
                return false;
        }
        // Each block's checksum was taken on its own; combining needs the length of the data that
        // follows, without the dictionary.
        crc = crc32_combine(crc, block.crc, static_cast<z_off_t>(block.dataLength()));
        length += block.dataLength();
        if (!emit(block.output.data(), block.output.size()))
            return false;
        if (!block.last)
            return true;
        uint8_t trailer[8];
        // Both numbers go out low byte first, cut to 32 bits: a length of 1000 (0x3e8) becomes e8
        // 03 00 00, and one of 4 GiB or more wraps.
        for (int i = 0; i < 4; ++i) {
            trailer[i] = static_cast<uint8_t>(crc >> (8 * i));
            trailer[4 + i] = static_cast<uint8_t>(length >> (8 * i));
        }
        return emit(trailer, sizeof trailer);
    }

    bool startThreads() {
        unsigned count = options.threads ? options.threads
                                         : std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
        // Two blocks per thread: one being compressed and one waiting, so a worker need not idle
        // while the caller fills the next.
        mostInFlight = 2 * static_cast<size_t>(count);
        try {
            for (unsigned i = 0; i < count; ++i)
                threads.emplace_back([this] { run(); });
        } catch (const std::system_error &) {
            // Fewer threads than asked for still work; none at all leaves the calling thread to do it.
        }
        return !threads.empty();
    }

    // Writes the finished blocks at the front; waits for more while too many are in flight, or for
    // all of them when `all`.
    bool drain(bool all) {
        for (;;) {
            std::shared_ptr<Block> front;
            {
                std::unique_lock lock(mutex);
                if (order.empty())
                    return !failed;
                if (!order.front()->done) {
                    if (!all && order.size() < mostInFlight)
                        return !failed;
                    // Only the calling thread removes from order, so the front stays the same
                    // block throughout the wait.
                    compressed.wait(lock, [&] { return order.front()->done; });
                }
                front = std::move(order.front());
                order.pop_front();
            }
            // Called with the lock released, so a slow sink does not keep workers from taking or
            // finishing blocks.
            if (!writeOut(*front))
                return false;
        }
    }

    // Writes at once, which keeps stream order only because submit() comes here when no block is
    // queued: at the first block, or while there are no threads.
    bool compressHere(Block &block) {
        if (!own)
            own = std::make_unique<Deflater>(options.level);
        block.ok = own->compress(block);
        block.done = true;
        return writeOut(block);
    }

    // Turns filling into a block and sends it on. The first block is compressed by the caller, and
    // threads start at the second unless that is also the last, so short streams start none.
    bool submit(bool last) {
        auto block = std::make_shared<Block>();
        block->input.reserve(window.size() + filling.size());
        block->input.insert(block->input.end(), window.begin(), window.end());
        block->input.insert(block->input.end(), filling.begin(), filling.end());
        block->dictionary = window.size();
        block->last = last;
        // Counted over old window plus new data, so small blocks add up: with blocks of 1000 bytes
        // the dictionaries are 0, 1000, 2000 and so on, up to 32768.
        const size_t keep = std::min(kWindow, block->input.size());
        window.assign(block->input.end() - static_cast<std::ptrdiff_t>(keep), block->input.end());
        filling.clear();

        if (!firstTaken || (threads.empty() && (last || !startThreads()))) {
            firstTaken = true;
            return compressHere(*block);
        }
        {
            std::lock_guard lock(mutex);
            pending.push_back(block.get());
            order.push_back(std::move(block));
        }
        work.notify_one();
        return drain(last);
    }
};

ParallelGzipWriter::ParallelGzipWriter(Sink sink) : ParallelGzipWriter(std::move(sink), Options{}) {}

ParallelGzipWriter::ParallelGzipWriter(Sink sink, Options options) : engine_(std::make_unique<Engine>()) {
    engine_->sink = std::move(sink);
    engine_->options = options;
    // A size of 0 would keep write() looping without taking a byte; the upper limit keeps block
    // sizes within zlib's 32-bit counts.
    engine_->options.blockSize = std::clamp<size_t>(options.blockSize, 1, size_t{1} << 30);
    engine_->filling.reserve(engine_->options.blockSize);
}

ParallelGzipWriter::~ParallelGzipWriter() = default;

bool ParallelGzipWriter::write(const void *bytes, size_t length) {
    Engine &e = *engine_;
    if (e.failed || e.finished)
        return false;
    const auto *in = static_cast<const uint8_t *>(bytes);
    while (length) {
        // With blocks of 1000 and writes of 333, the fourth write gives 1 byte to the full block
        // and 332 to the next.
        const size_t take = std::min(length, e.options.blockSize - e.filling.size());
        e.filling.insert(e.filling.end(), in, in + take);
        in += take;
        length -= take;
        if (e.filling.size() == e.options.blockSize && !e.submit(false))
            return false;
    }
    return true;
}

bool ParallelGzipWriter::finish() {
    Engine &e = *engine_;
    if (e.failed || e.finished)
        return false;
    e.finished = true;
    // Submitted even when filling is empty, as after input of exactly two blocks: the stream still
    // needs its final deflate block and trailer.
    return e.submit(true);
}

} // namespace Pakrel
