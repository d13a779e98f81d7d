// Gzip of an open file: read back by zlib at every level, written at the target's offset from the
// source's, and every failure leaving the target as it was (a failing write included).
#include <Helmkit/gzip.h>
#include <Helmkit/testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <csignal>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class GzipTest : public ::testing::Test {
protected:
    // Built before each test body and destroyed after it. Its end also runs the seam reset, so an
    // armed gzip failure cannot reach the next test.
    testing_support::DeviceEnvironment env_;

    std::string path(const char *name) { return env_.root().hostPath(std::string("/tmp/") + name); }
    void write(const char *name, const std::string &bytes) {
        env_.root().writeFile(std::string("/tmp/") + name, bytes);
    }
    std::string read(const char *name) { return env_.root().readFile(std::string("/tmp/") + name); }
    // The check is non-fatal: a failed open is reported and -1 goes on to the caller. The mode
    // 0644 matters only when the flags hold O_CREAT.
    int open(const char *name, int flags) {
        int fd = ::open(path(name).c_str(), flags | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0) << name;
        return fd;
    }
    // Compresses file `from` into `to` (opened with `targetFlags`).
    platform::Status gzip(const char *from, const char *to, int level,
                          int targetFlags = O_WRONLY | O_CREAT | O_TRUNC) {
        int source = open(from, O_RDONLY);
        int target = open(to, targetFlags);
        auto status = Helmkit::gzipFile(source, target, level);
        ::close(source);
        ::close(target);
        return status;
    }
};

// The bytes of every gzip member in `bytes`, as zlib reads them back.
std::string gunzip(const std::string &bytes) {
    z_stream z{};
    // 15 asks for a 32 KiB window and the added 16 makes zlib accept the gzip format only, so a
    // raw or zlib-wrapped stream fails. It also has inflate check the trailer's CRC and length.
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    std::string out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    char buffer[16384];
    int status = Z_OK;
    // Each pass yields at most 16384 bytes. A member cut short cannot loop for ever: once inflate
    // can make no progress it returns Z_BUF_ERROR, which ends the loop as a failure.
    while (status != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            ADD_FAILURE() << "inflate: " << status;
            break;
        }
        // avail_out is the room left over, so only the bytes produced in this pass are appended.
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    // Decoding stops at the end of the first member, so a second member or stray bytes behind it
    // fail here.
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the member";
    inflateEnd(&z);
    return out;
}

std::string randomBytes(size_t n) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string out(n, '\0');
    for (auto &c : out)
        c = static_cast<char>(random());
    return out;
}

std::string logLines(size_t n) {
    std::string out;
    // Whole lines are added until the size is reached, so the result may run past n by part of a
    // line.
    for (size_t i = 0; out.size() < n; ++i)
        out += "2024-01-02 03:04:05 Diagnostics[42] <Info>: [Status] > line " + std::to_string(i) + "\n";
    return out;
}

TEST_F(GzipTest, ReadBackByZlibAtEveryLevel) {
    struct Input {
        const char *why;
        std::string bytes;
    } inputs[] = {
        {"empty", ""},
        {"a log over several pieces", logLines(3 * Helmkit::kGzipPieceSize + 123)},
        {"incompressible bytes", randomBytes(Helmkit::kGzipPieceSize + 1)},
    };
    // Level 0 stores without compressing and -1 is zlib's own default.
    for (const auto &input : inputs)
        for (int level : {0, 1, 3, 9, -1}) {
            write("source", input.bytes);
            ASSERT_TRUE(gzip("source", "source.gz", level).ok()) << input.why << " at " << level;
            std::string member = read("source.gz");
            // A gzip member has at least a 10-byte header and an 8-byte trailer. Asserting this
            // first also keeps the two index reads below within the string.
            ASSERT_GE(member.size(), 18u);
            EXPECT_EQ(static_cast<unsigned char>(member[0]), 0x1f);
            EXPECT_EQ(static_cast<unsigned char>(member[1]), 0x8b);
            EXPECT_EQ(gunzip(member), input.bytes) << input.why << " at " << level;
        }
}

TEST_F(GzipTest, FromTheSourcesOffsetToTheTargetsOffset) {
    write("source", "skipped|compressed");
    write("target", "HEAD");
    int source = open("source", O_RDONLY);
    // "skipped|" is 8 bytes long, so compression must begin at the "c" of "compressed".
    ASSERT_EQ(::lseek(source, 8, SEEK_SET), 8);
    // Without O_TRUNC the four bytes of "HEAD" stay, and O_APPEND puts the member behind them.
    int target = open("target", O_WRONLY | O_APPEND);
    ASSERT_TRUE(Helmkit::gzipFile(source, target, 3).ok());
    ::close(source);
    ::close(target);
    std::string bytes = read("target");
    ASSERT_EQ(bytes.substr(0, 4), "HEAD");
    EXPECT_EQ(gunzip(bytes.substr(4)), "compressed");
}

TEST_F(GzipTest, AFailureLeavesTheTargetAsItWas) {
    write("source", logLines(200000));
    struct Case {
        const char *why;
        int sourceFlags;
        int level;
    } cases[] = {
        {"a level zlib refuses", O_RDONLY, 12},
        {"a source that cannot be read", O_WRONLY, 3},
    };
    // Level 12 is above zlib's highest, 9, while a write-only source makes the read itself fail.
    // The target starts with content, so cutting it back to zero bytes would fail the test too.
    for (const auto &c : cases) {
        write("target", "HEAD");
        int source = open("source", c.sourceFlags);
        int target = open("target", O_WRONLY | O_APPEND);
        EXPECT_FALSE(Helmkit::gzipFile(source, target, c.level).ok()) << c.why;
        ::close(source);
        ::close(target);
        EXPECT_EQ(read("target"), "HEAD") << c.why;
    }
}

// The disk fills up after part of the member was written: the write fails (here the file-size
// limit of a child process), and the target is empty again.
TEST_F(GzipTest, AFailingWriteLeavesAnEmptyTarget) {
    // Random bytes hardly shrink, so four pieces of input surely pass the limit of two pieces and
    // 100 bytes set below.
    write("source", randomBytes(4 * Helmkit::kGzipPieceSize));
    int source = open("source", O_RDONLY);
    int target = open("target", O_WRONLY | O_CREAT | O_TRUNC);
    // The size limit and the ignored signal belong to the child alone, so the test process keeps
    // its own. The child inherits both descriptors and writes to the same file.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write beyond this limit returns an error instead of killing the
        // child. _exit then reports the result without running the destructors of the copied
        // fixture.
        struct rlimit limit {
            2 * Helmkit::kGzipPieceSize + 100, 2 * Helmkit::kGzipPieceSize + 100
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(Helmkit::gzipFile(source, target, 3).ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(source);
    ::close(target);
    // Tells a child that ended by itself from one killed by a signal; only the former has an exit
    // status to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read("target"), "");
}

// The seam tests use for a disk that fills at a byte: that write's errno, the target as it was, and
// only the next member fails.
TEST_F(GzipTest, AFailureArmedAtAByteFailsTheNextMemberOnly) {
    write("source", randomBytes(3 * Helmkit::kGzipPieceSize));
    // The first failure comes almost at once, the second after more than one piece has been
    // written, so there is more to cut back.
    for (size_t byte : {size_t{1}, Helmkit::kGzipPieceSize + 17}) {
        write("target", "HEAD");
        Helmkit::testkit::failGzipAtByte(ENOSPC, byte);
        auto failed = gzip("source", "target", 3, O_WRONLY | O_APPEND);
        ASSERT_FALSE(failed.ok()) << byte;
        EXPECT_EQ(failed.error().code(), ENOSPC) << byte;
        EXPECT_EQ(read("target"), "HEAD") << byte;
        // Nothing is armed again, so this call must succeed. It appends to the restored "HEAD",
        // which is why the member is read from offset 4.
        ASSERT_TRUE(gzip("source", "target", 3, O_WRONLY | O_APPEND).ok()) << byte;
        EXPECT_EQ(gunzip(read("target").substr(4)), read("source")) << byte;
    }
}

} // namespace
