// File streams: reading a file to its end, writing a new one, and the failures a caller must see
// (missing input, an output that exists or is a link, use before open).
#include <foundation/file_stream.h>

#include <foundation/files.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <cerrno>

using namespace platform;
using namespace platform::streams;

// Copies a file through a read stream and a write stream, then checks how each kind reports
// failure. A stream must be opened before use; errors show as a false open or a read of -1, with
// the cause kept in the stream as a domain and an errno. A write stream makes a new file only and
// refuses a name already taken.
class FileStreamTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

TEST_F(FileStreamTest, ReadsToTheEndAndWritesANewPrivateFile) {
    env_.root().writeFile("/var/mobile/in.bin", "0123456789");
    FileReadStream in("/var/mobile/in.bin");
    FileWriteStream out("/var/mobile/out.bin");
    ASSERT_TRUE(in.open());
    ASSERT_TRUE(out.open());
    uint8_t buffer[4];
    std::string copied;
    // With 4 bytes of room the 10 bytes come as 4, 4 and 2. The next read gives 0, which ends the
    // loop and puts the stream at its end.
    for (ssize_t n; (n = in.read(buffer, sizeof buffer)) > 0;) {
        ASSERT_EQ(out.write(buffer, static_cast<size_t>(n)), n);
        copied.append(reinterpret_cast<char *>(buffer), static_cast<size_t>(n));
    }
    EXPECT_EQ(in.status(), StreamStatus::AtEnd);
    in.close();
    out.close();
    EXPECT_EQ(copied, "0123456789");
    EXPECT_EQ(env_.root().readFile("/var/mobile/out.bin"), "0123456789");
    EXPECT_EQ(files::attributes("/var/mobile/out.bin")->permissions & 0777, 0600u);
    EXPECT_EQ(out.status(), StreamStatus::Closed);
}

TEST_F(FileStreamTest, FailuresStayAndNameTheirErrno) {
    FileReadStream missing("/var/mobile/none");
    EXPECT_FALSE(missing.open());
    EXPECT_EQ(missing.status(), StreamStatus::Error);
    EXPECT_EQ(missing.streamError(), std::make_pair(kStreamErrorDomainPOSIX, long(ENOENT)));

    env_.root().writeFile("/var/mobile/taken", "keep");
    FileWriteStream taken("/var/mobile/taken");
    EXPECT_FALSE(taken.open());
    EXPECT_EQ(taken.streamError().second, EEXIST);
    // The refused open must not have emptied the file either.
    EXPECT_EQ(env_.root().readFile("/var/mobile/taken"), "keep");

    ASSERT_TRUE(files::createSymbolicLink("/var/mobile/link", "/var/mobile/elsewhere").ok());
    // The link points to nothing, so an open that followed it would create the target; the check
    // below shows that none appeared.
    FileWriteStream link("/var/mobile/link");
    EXPECT_FALSE(link.open());
    EXPECT_FALSE(files::exists("/var/mobile/elsewhere"));

    FileReadStream unopened("/var/mobile/taken");
    uint8_t byte;
    // The file exists, so the failure comes only from the missing open.
    EXPECT_EQ(unopened.read(&byte, 1), -1);
    EXPECT_EQ(unopened.streamError().second, EBADF);
}
