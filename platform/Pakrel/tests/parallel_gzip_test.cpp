// The parallel gzip writer: one gzip member that zlib reads back byte for byte at every length around
// block edges, blocks primed by the bytes before them, output flowing while input still comes, and a
// refusing sink that stops it.
#include <Pakrel/gzip_reading.h>
#include <Pakrel/parallel_gzip.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using Pakrel::ParallelGzipWriter;
using Pakrel::testkit::Inflated;
using Pakrel::testkit::inflateGzip;

// Log-like text with random runs in it: compressible, with matches reaching back across blocks.
std::string sample(size_t length, unsigned seed) {
    std::mt19937 random(seed);
    const char *words[] = {"kernel ", "wifi ", "assoc ", "timeout\n", "retry ", "link up\n"};
    std::string text;
    while (text.size() < length) {
        if (random() % 5 == 0)
            for (int i = 0; i < 40; ++i)
                text += static_cast<char>(random());
        else
            text += words[random() % 6];
    }
    text.resize(length);
    return text;
}

std::string compress(const std::string &input, ParallelGzipWriter::Options options, size_t chunk) {
    std::string gz;
    ParallelGzipWriter writer(
        [&](const uint8_t *bytes, size_t length) {
            gz.append(reinterpret_cast<const char *>(bytes), length);
            return true;
        },
        options);
    for (size_t at = 0; at < input.size(); at += chunk)
        EXPECT_TRUE(writer.write(input.data() + at, std::min(chunk, input.size() - at)));
    EXPECT_TRUE(writer.finish());
    EXPECT_FALSE(writer.write("x", 1)); // nothing after the end
    return gz;
}

TEST(ParallelGzipWriterTest, ReadsBackAsOneMemberAtEveryLengthAroundBlockEdges) {
    struct Case {
        size_t blockSize;
        unsigned threads;
        size_t chunk;
    };
    for (const Case c :
         {Case{1000, 3, 333}, Case{4096, 1, 4096}, Case{40000, 4, 7000}, Case{128 << 10, 0, 10240}}) {
        for (size_t length : {size_t{0}, size_t{1}, c.blockSize - 1, c.blockSize, c.blockSize + 1,
                              2 * c.blockSize, 37 * c.blockSize + 5}) {
            const std::string input = sample(length, static_cast<unsigned>(length));
            const std::string gz = compress(input, {6, c.threads, c.blockSize}, c.chunk);
            const Inflated back = inflateGzip(gz);
            EXPECT_TRUE(back.oneWholeMember) << c.blockSize << "/" << length;
            EXPECT_TRUE(back.content == input) << c.blockSize << "/" << length;
        }
    }
}

TEST(ParallelGzipWriterTest, BlocksReferBackIntoTheBlockBeforeThem) {
    // A random 20 KiB unit said fifty times: only back-references across block edges shrink it.
    const std::string unit = [] {
        std::mt19937 random(7);
        std::string u(20 << 10, '\0');
        for (char &ch : u)
            ch = static_cast<char>(random());
        return u;
    }();
    std::string input;
    for (int i = 0; i < 50; ++i)
        input += unit;
    const std::string gz = compress(input, {6, 4, 16 << 10}, 10240);
    EXPECT_EQ(inflateGzip(gz).content, input);
    EXPECT_LT(gz.size(), 2 * unit.size());
}

TEST(ParallelGzipWriterTest, OutputFlowsWhileInputStillComesWithFewBlocksInFlight) {
    size_t calls = 0;
    std::string gz;
    ParallelGzipWriter writer(
        [&](const uint8_t *bytes, size_t length) {
            ++calls;
            gz.append(reinterpret_cast<const char *>(bytes), length);
            return true;
        },
        {6, 2, 1000});
    const std::string input = sample(40 * 1000, 1);
    ASSERT_TRUE(writer.write(input.data(), 1000));
    EXPECT_EQ(calls, 2u); // the header and the first block, at once
    ASSERT_TRUE(writer.write(input.data() + 1000, input.size() - 1000));
    // Two threads keep at most four blocks in flight: of forty, at least thirty-six are out.
    EXPECT_GE(calls, 1u + 36u);
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(inflateGzip(gz).content, input);
}

TEST(ParallelGzipWriterTest, ARefusingSinkStopsTheWriter) {
    for (size_t refuseAt : {1u, 2u, 5u}) {
        size_t calls = 0;
        ParallelGzipWriter writer([&](const uint8_t *, size_t) { return ++calls < refuseAt; }, {6, 3, 1000});
        const std::string input = sample(50 * 1000, 2);
        bool accepted = true;
        for (size_t at = 0; at < input.size() && accepted; at += 1000)
            accepted = writer.write(input.data() + at, 1000);
        accepted = accepted && writer.finish();
        EXPECT_FALSE(accepted) << refuseAt;
        EXPECT_FALSE(writer.write("x", 1));
        EXPECT_FALSE(writer.finish());
        EXPECT_EQ(calls, refuseAt);
    }
}

} // namespace
