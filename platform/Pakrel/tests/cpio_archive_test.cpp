// The archive form of a copy: the entry table of a tree, compressed and not, what is left out, the
// reserved target and failures that leave no file.
#include <Pakrel/copy_options.h>
#include <Pakrel/gzip_reading.h>
#include <Pakrel/testing.h>

#include <foundation/files.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace platform;

// Packs a small folder tree into cpio archives and reads them back with independent readers:
// libarchive, the bsdtar program and zlib. The fixture builds the source under /tmp/area,
// including a link and a FIFO that must not appear, and archive() packs it with or without
// compression. readArchive() turns the result into a Listing of entries like this one, which the
// tests compare with the source. Other tests cover which targets are accepted, what remains after
// an injected write failure, and how the options and arguments are treated.
struct Entry {
    std::string path;
    mode_t mode = 0;
    int64_t mtime = 0;
    std::string data;
    bool operator==(const Entry &) const = default;
};

struct Listing {
    std::vector<Entry> entries;
    bool compressed = false;
    bool newc = false;
    bool complete = false; // the trailer was read
};

// An archive that cannot be opened gives an empty Listing with every flag false, so the caller's
// expectations fail without a separate error path.
Listing readArchive(const std::string &host) {
    Listing out;
    archive *a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
    if (archive_read_open_filename(a, host.c_str(), 4096) != ARCHIVE_OK) {
        archive_read_free(a);
        return out;
    }
    archive_entry *entry = nullptr;
    int status;
    while ((status = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        // Copied out at once, since libarchive reuses the entry for the next header.
        Entry e{archive_entry_pathname(entry), archive_entry_mode(entry), archive_entry_mtime(entry), {}};
        char buffer[4096];
        la_ssize_t n;
        // Zero ends the entry and a negative count is an error; either way the bytes so far are
        // kept, and a short entry shows when the data is compared.
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
            e.data.append(buffer, static_cast<size_t>(n));
        out.entries.push_back(std::move(e));
        // The format is known only after a header has been read, so an archive without entries
        // leaves this false.
        out.newc = archive_format(a) == ARCHIVE_FORMAT_CPIO_SVR4_NOCRC;
    }
    // Any other status means that reading broke off, as it would in a truncated archive.
    out.complete = status == ARCHIVE_EOF;
    // Must be asked before the reader is freed.
    out.compressed = archive_filter_code(a, 0) == ARCHIVE_FILTER_GZIP;
    archive_read_free(a);
    return out;
}

class CpioArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        copier_ = Pakrel::Copier::create();
        ASSERT_TRUE(copier_);
        // Created in the reverse of the expected archive order, so that order has to come from
        // sorting rather than from creation.
        root().writeFile("/tmp/area/PLArchive/b/two.PLSQL.gz", "second");
        // Longer than the 4096-byte buffer of readArchive(), so its data comes back over many
        // reads.
        root().writeFile("/tmp/area/PLArchive/a/one.PLSQL.gz", std::string(70000, 'x'));
        root().writeFile("/tmp/area/PLArchive/ID_1.PLSQL.gz", "snapshot");
        ASSERT_EQ(::symlink("/etc/passwd", host("/tmp/area/PLArchive/link").c_str()), 0);
        ASSERT_EQ(::mkfifo(host("/tmp/area/pipe").c_str(), 0644), 0);
        ASSERT_TRUE(files::createFolder("/tmp/out").ok());
        struct timespec times[2] = {{1000, 0}, {1700000000, 0}};
        ::chmod(host("/tmp/area/PLArchive/ID_1.PLSQL.gz").c_str(), 0640);
        ::utimensat(AT_FDCWD, host("/tmp/area/PLArchive/ID_1.PLSQL.gz").c_str(), times, 0);
    }
    testing_support::TempDeviceRoot &root() { return env_.root(); }
    std::string host(const std::string &device) { return root().hostPath(device); }
    // Answers 0 or an errno; createCPIO is always set here, so tests of other options call the
    // function directly.
    int archive(const std::string &to, bool compress = true) {
        return PakrelCopierCopyWithOptions(
            copier_.get(), "/tmp/area", to.c_str(),
            Value::dictionary({{"createCPIO", true}, {"compressCPIO", compress}}));
    }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Real};
    std::unique_ptr<Pakrel::Copier> copier_;
};

TEST_F(CpioArchiveTest, WritesTheTreeAsOneNewcArchiveInCodePointOrder) {
    for (bool compress : {true, false}) {
        std::string target = compress ? "/tmp/out/packed.gz" : "/tmp/out/plain.cpio";
        ASSERT_EQ(archive(target, compress), 0);
        Listing listing = readArchive(host(target));
        EXPECT_TRUE(listing.complete);
        EXPECT_TRUE(listing.newc);
        EXPECT_EQ(listing.compressed, compress);
        std::vector<std::string> paths;
        for (const auto &e : listing.entries)
            paths.push_back(e.path);
        // Paths are relative to the source folder, which has no entry itself. "ID_1" precedes "a"
        // because 'I' is 0x49 and 'a' 0x61; ignoring case would put it last. The link and the FIFO
        // are absent.
        EXPECT_EQ(paths, (std::vector<std::string>{"PLArchive", "PLArchive/ID_1.PLSQL.gz", "PLArchive/a",
                                                   "PLArchive/a/one.PLSQL.gz", "PLArchive/b",
                                                   "PLArchive/b/two.PLSQL.gz"}));
        // Stops the test before the indexing below could run past a shorter list.
        ASSERT_EQ(listing.entries.size(), 6u);
        const Entry &snapshot = listing.entries[1];
        // The full mode, file type included, as the fixture set it with chmod.
        EXPECT_EQ(snapshot.mode, S_IFREG | 0640);
        EXPECT_EQ(snapshot.mtime, 1700000000);
        EXPECT_EQ(snapshot.data, "snapshot");
        EXPECT_EQ(listing.entries[3].data, std::string(70000, 'x'));
        EXPECT_TRUE(S_ISDIR(listing.entries[0].mode));
        struct stat st {};
        ASSERT_EQ(::stat(host(target).c_str(), &st), 0);
        // The archive itself is private to its owner, whatever the modes of the files in it.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

TEST_F(CpioArchiveTest, OrdinaryToolsListTheArchive) {
    ASSERT_EQ(archive("/tmp/out/packed"), 0);
    // Needs bsdtar on the PATH. A missing program does not make popen fail; it shows as a nonzero
    // status from pclose.
    FILE *pipe = ::popen(("bsdtar -tzf '" + host("/tmp/out/packed") + "'").c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string listed;
    char buffer[512];
    while (size_t n = ::fread(buffer, 1, sizeof buffer, pipe))
        listed.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(listed,
              "PLArchive\nPLArchive/ID_1.PLSQL.gz\nPLArchive/a\nPLArchive/a/one.PLSQL.gz\nPLArchive/b\n"
              "PLArchive/b/two.PLSQL.gz\n");
}

TEST_F(CpioArchiveTest, WritesIntoAReservedEmptyFileButNoOtherTarget) {
    // An empty regular file counts as a reserved place and may be filled.
    root().writeFile("/tmp/out/reserved", "");
    EXPECT_EQ(archive("/tmp/out/reserved"), 0);
    EXPECT_TRUE(readArchive(host("/tmp/out/reserved")).complete);

    root().writeFile("/tmp/out/full", "keep");
    root().writeFile("/tmp/elsewhere", "");
    // The link leads to an empty file, which would be accepted if named directly; the refusal
    // shows that the link itself is judged, and the check at the end that nothing was written
    // through it.
    ASSERT_EQ(::symlink(host("/tmp/elsewhere").c_str(), host("/tmp/out/link").c_str()), 0);
    ASSERT_EQ(::mkfifo(host("/tmp/out/fifo").c_str(), 0600), 0);
    for (const char *taken : {"/tmp/out/full", "/tmp/out/link", "/tmp/out/fifo"})
        EXPECT_EQ(archive(taken), EEXIST) << taken;
    EXPECT_EQ(root().readFile("/tmp/out/full"), "keep");
    EXPECT_EQ(root().readFile("/tmp/elsewhere"), "");
}

TEST_F(CpioArchiveTest, AFailureAtByteNLeavesNoFile) {
    // The points fall at the very start, inside the first entry's 110-byte header, and within the
    // 70000 bytes of "one.PLSQL.gz". The archive is left uncompressed because that run of one
    // letter would shrink far below 20000 bytes.
    for (size_t byte : {size_t{1}, size_t{100}, size_t{20000}}) {
        Pakrel::testkit::failAtByte(ENOSPC, byte);
        EXPECT_EQ(archive("/tmp/out/failed", false), ENOSPC) << byte;
        EXPECT_FALSE(files::exists("/tmp/out/failed")) << byte;
    }
    root().writeFile("/tmp/out/reserved", "");
    Pakrel::testkit::failAtByte(EIO, 10);
    EXPECT_EQ(archive("/tmp/out/reserved"), EIO);
    // On failure even a file that existed beforehand as a reservation is removed.
    EXPECT_FALSE(files::exists("/tmp/out/reserved"));
    EXPECT_EQ(archive("/tmp/out/after"), 0); // the seam fires once
}

TEST_F(CpioArchiveTest, OptionsAndArguments) {
    // Without "createCPIO" the options copy as copy() does; the source of an archive is a folder.
    EXPECT_EQ(PakrelCopierCopyWithOptions(copier_.get(), "/tmp/area", "/tmp/out/copied",
                                          Value::dictionary({{"compressCPIO", true}})),
              0);
    // A folder here, not an archive: compressCPIO alone has no effect on the kind of copy.
    EXPECT_TRUE(files::isFolder("/tmp/out/copied/PLArchive/a"));
    EXPECT_EQ(PakrelCopierCopyWithOptions(copier_.get(), "/tmp/area/PLArchive/ID_1.PLSQL.gz", "/tmp/out/x",
                                          Value::dictionary({{"createCPIO", true}})),
              ENOTDIR);
    // The refused source must not leave a target behind.
    EXPECT_FALSE(files::exists("/tmp/out/x"));
    EXPECT_EQ(PakrelCopierCopyWithOptions(nullptr, "/tmp/area", "/tmp/out/y", Value::dictionary()), EINVAL);
    EXPECT_EQ(PakrelCopierCopyWithOptions(copier_.get(), "/tmp/missing", "/tmp/out/y",
                                          Value::dictionary({{"createCPIO", true}})),
              ENOENT);
}

// The compression runs on several threads in blocks: an archive of many blocks, compressible and
// not, reads back whole as one gzip member, compressed about as well as one zlib stream would.
TEST_F(CpioArchiveTest, ALargeTreeComesBackWholeFromOneGzipMember) {
    std::string text, noise(300000, '\0');
    // The counter repeats every 977 lines, roughly 58 KB, which is farther back than deflate's 32
    // KiB window.
    for (int i = 0; text.size() < 1500000; ++i)
        text += "2026-01-01 00:00:00 powerd[42] <Notice>: battery sample " + std::to_string(i % 977) + "\n";
    // A fixed seed gives the same noise on each run, so the size limit below does not vary.
    std::mt19937 random(9);
    for (auto &c : noise)
        c = static_cast<char>(random());
    root().writeFile("/tmp/area/big/log.txt", text);
    root().writeFile("/tmp/area/big/noise.bin", noise);
    ASSERT_EQ(archive("/tmp/out/big.gz"), 0);
    Listing listing = readArchive(host("/tmp/out/big.gz"));
    EXPECT_TRUE(listing.complete);
    std::map<std::string, std::string> data;
    for (const auto &e : listing.entries)
        data[e.path] = e.data;
    // A path missing from the archive yields an empty string here and fails the comparison.
    EXPECT_EQ(data["big/log.txt"], text);
    EXPECT_EQ(data["big/noise.bin"], noise);

    // One member: zlib's own reader stops at its end, which is the file's end.
    std::string packed = root().readFile("/tmp/out/big.gz");
    const Pakrel::testkit::Inflated unpacked = Pakrel::testkit::inflateGzip(packed);
    EXPECT_TRUE(unpacked.oneWholeMember);
    // Larger than the two files together, because the archive also holds headers and the fixture's
    // smaller files.
    EXPECT_GT(unpacked.content.size(), text.size() + noise.size());
    // Within 2% of one stream at the same level.
    uLongf single = compressBound(static_cast<uLong>(text.size()));
    // Sized for the worst case; compress2 then replaces that bound in `single` with the size
    // actually used, which the limit below relies on.
    std::vector<unsigned char> one(single);
    ASSERT_EQ(compress2(one.data(), &single, reinterpret_cast<const Bytef *>(text.data()),
                        static_cast<uLong>(text.size()), 6),
              Z_OK);
    // The noise counts in full as it does not compress, and 4096 bytes allow for headers and the
    // small files.
    EXPECT_LT(static_cast<double>(packed.size()), 1.02 * static_cast<double>(single + noise.size() + 4096));
}

} // namespace
