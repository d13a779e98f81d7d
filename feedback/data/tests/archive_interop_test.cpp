// A submission archive of many blocks read back by the tools a receiver would use: GNU tar, bsdtar,
// Python's tarfile and the portal stand-in's receiver each list the same entries in the same order,
// with every entry's bytes equal to the file it came from. The decompressed stream is also the tar
// stream libarchive itself writes for those files.
#include <Pakrel/gzip_reading.h>

#include <PlumoraData/archive.h>
#include <PlumoraData/attachment_collector.h>

#include <testing/device_environment.h>
#include <testing/portal/portal_standin.h>

#include <foundation/url.h>
#include <security/digest.h>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

using Listing = std::vector<std::pair<std::string, std::string>>; // entry name, SHA-256 of its bytes

// Lowercase digits, because the result is compared as text with what Python's hexdigest prints.
// The buffer holds two digits and the terminating null.
std::string hexSHA256(const std::string &bytes) {
    platform::Data digest = platform::security::sha256(platform::security::bytesOf(bytes));
    std::string hex;
    for (uint8_t b : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// A file that cannot be opened reads as an empty string instead of failing here, so a non-empty
// file that a tool did not unpack shows up as a digest that differs.
std::string readHost(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// What a command prints; the test fails when it exits with another status than 0.
std::string run(const std::string &command) {
    std::string out;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buffer[4096];
    size_t n;
    // The pipe is read to its end before pclose; closing it earlier could end a command that is
    // still writing and turn its status into a failure.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    // pclose gives the wait status, which is 0 only for a normal exit with 0. The command's
    // standard error is not part of the output shown.
    EXPECT_EQ(::pclose(pipe), 0) << command << "\n" << out;
    return out;
}

// Tools may print a leading "./", so "./logs/wifi.log" and "logs/wifi.log" come out the same, and
// empty lines are dropped. The order is kept, since the tests compare it.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line.rfind("./", 0) == 0 ? line.substr(2) : line);
    return out;
}

// Every entry a tool unpacked into `folder`, in the order `names` gives.
Listing unpacked(const fs::path &folder, const std::vector<std::string> &names) {
    Listing out;
    for (const auto &name : names)
        out.emplace_back(name, hexSHA256(readHost(folder / name)));
    return out;
}

// The write callback for libarchive: the client data pointer is the string to grow. Returning the
// full length tells the library that the whole block was taken; a smaller number would make it
// offer the rest again.
la_ssize_t appendTo(archive *, void *out, const void *bytes, size_t length) {
    static_cast<std::string *>(out)->append(static_cast<const char *>(bytes), length);
    return static_cast<la_ssize_t>(length);
}

class ArchiveInteropTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env{testing_support::ClockMode::Real};
    static constexpr const char *kPlumora = "/var/mobile/Library/Plumora";
    static constexpr const char *kSubmission = "/var/mobile/Library/Plumora/2026-12-27-10000000";
    // Must stay the exact text that the dictionary in pack() serializes to, as the expected digest
    // and the reference stream are both made from it.
    const std::string token = "{\"feedback_id\":4711}";

    // Files of every kind the packer meets, about 3 MiB: many compression blocks.
    std::map<std::string, std::string> makeSubmission() {
        // The fixed seed gives the same bytes on each run, so a failure can be repeated.
        std::mt19937 random(11);
        std::map<std::string, std::string> files;
        std::string log;
        while (log.size() < (1 << 20))
            log += "2026-12-27 10:00:" + std::to_string(random() % 60) + " wifi assoc retry " +
                   std::to_string(random()) + "\n";
        files["logs/wifi.log"] = log;
        // Random bytes hardly compress, so this file makes about 1 MiB of compressed output, while
        // the log and the run of equal letters shrink well.
        std::string noise(1 << 20, '\0');
        for (char &c : noise)
            c = static_cast<char>(random());
        files["binaries/dump.bin"] = noise;
        // An entry with no data and several folders above it; the folders must not appear as
        // entries of their own.
        files["binaries/nested/deeper/empty"] = "";
        files["Crash reports/App 2026-12-27.ips"] = std::string(700000, 'c');
        // Overlapping slices of the log: the last starts at 39 * 997 = 38883 and ends at 41883,
        // well inside the log, so each file has its full 3000 bytes.
        for (int i = 0; i < 40; ++i)
            files["logs/small/" + std::to_string(i) + ".txt"] =
                log.substr(static_cast<size_t>(i) * 997, 3000);
        for (const auto &[name, bytes] : files)
            env.root().writeFile(std::string(kSubmission) + "/" + name, bytes);
        return files;
    }

    // Takes device paths but returns a host path, because the tools that read the archive run on
    // the host. A failed packing gives an empty string, which callers must check before they go
    // on.
    std::string pack() {
        auto url = PLRAttachmentCollector::copyPath(platform::URL::fileURL(kSubmission, true),
                                                    platform::URL::fileURL(kPlumora, true), true,
                                                    platform::Value::dictionary({{"feedback_id", 4711}}));
        EXPECT_TRUE(url.ok());
        return url.ok() ? env.root().hostPath(*url->filePath()) : std::string();
    }
};

TEST_F(ArchiveInteropTest, EveryReaderSeesTheSameEntriesWithTheBytesOfTheirFiles) {
    auto files = makeSubmission();
    // The token is no file of the submission folder; the packer adds it, so it joins the expected
    // files here. That makes 4 larger files, 40 small ones and the token: 45 entries.
    files["__fileclerk.json"] = token;
    const std::string archivePath = pack();
    ASSERT_FALSE(archivePath.empty());
    const std::string quoted = "'" + archivePath + "'";

    // GNU tar's order is the archive's; every other reader must agree with it.
    const std::vector<std::string> names = lines(run("tar -tzf " + quoted));
    // An entry written for a folder, or a missing file, changes this count; the loop below then
    // catches a name that belongs to no file.
    ASSERT_EQ(names.size(), files.size());
    Listing expected;
    for (const auto &name : names) {
        ASSERT_TRUE(files.count(name)) << name;
        expected.emplace_back(name, hexSHA256(files.at(name)));
    }
    EXPECT_EQ(lines(run("bsdtar -tf " + quoted)), names);

    const fs::path scratch = env.root().path() + "/unpacked";
    // Each tool unpacks into a folder named after it, "tar" or "bsdtar", so the files of one
    // cannot stand in for files the other failed to write.
    for (const std::string tool : {"tar -xzf", "bsdtar -xf"}) {
        const fs::path into = scratch / tool.substr(0, tool.find(' '));
        fs::create_directories(into);
        run(tool + " " + quoted + " -C '" + into.string() + "'");
        EXPECT_EQ(unpacked(into, names), expected) << tool;
    }

    // Prints name and digest separated by a tab, in archive order. extractfile gives None for a
    // member that is neither a file nor a link, so a folder entry would end the script with an
    // error that run() reports.
    const std::string script =
        "import hashlib, sys, tarfile\n"
        "with tarfile.open(sys.argv[1], 'r:gz') as t:\n"
        "    for m in t:\n"
        "        print(m.name + '\\t' + hashlib.sha256(t.extractfile(m).read()).hexdigest())\n";
    std::ofstream(scratch / "list.py") << script;
    Listing python;
    for (const auto &line : lines(run("python3 '" + (scratch / "list.py").string() + "' " + quoted)))
        python.emplace_back(line.substr(0, line.find('\t')), line.substr(line.find('\t') + 1));
    EXPECT_EQ(python, expected);

    auto portal = testing_portal::PortalStandin::start();
    // The body must go out with --data-binary, since curl's plain data option strips line breaks
    // from a file and would damage the archive.
    run("curl -s -o /dev/null -H 'Auth_Token: t' -H 'DS_Person_ID: 1' -H 'Form_Response_ID: 4711' "
        "-H 'Content-Type: application/gzip' --data-binary @" +
        quoted + " '" + portal->submitURL() + "'");
    // The upload must be recorded before the list is read, and without one the access to the first
    // element would throw.
    ASSERT_TRUE(portal->waitForUploads(1));
    const auto report = portal->uploads().at(0);
    EXPECT_EQ(report.archiveError, "");
    Listing received;
    for (const auto &entry : report.entries)
        received.emplace_back(entry.name, entry.sha256);
    // Comparing the lists as vectors checks names, digests and order at once.
    EXPECT_EQ(received, expected);
}

TEST_F(ArchiveInteropTest, TheDecompressedStreamIsTheTarStreamLibarchiveWrites) {
    makeSubmission();
    const std::string archivePath = pack();
    ASSERT_FALSE(archivePath.empty());
    const Pakrel::testkit::Inflated stream = Pakrel::testkit::inflateGzip(readHost(archivePath));
    EXPECT_TRUE(stream.oneWholeMember);

    // The same entries in the same order, written by libarchive alone with the packer's settings.
    std::string reference;
    // The reference must use the same format and the same ending as the packer. With 1 byte in the
    // last block, libarchive does not pad the end of the stream to a full block, which would make
    // it longer.
    archive *writer = archive_write_new();
    archive_write_set_format_ustar(writer);
    archive_write_set_bytes_in_last_block(writer, 1);
    ASSERT_EQ(archive_write_open2(writer, &reference, nullptr, &appendTo, nullptr, nullptr), ARCHIVE_OK);
    archive *reader = archive_read_new();
    archive_read_support_filter_gzip(reader);
    archive_read_support_format_tar(reader);
    ASSERT_EQ(archive_read_open_filename(reader, archivePath.c_str(), 65536), ARCHIVE_OK);
    archive_entry *listed = nullptr;
    // Only the names and their order are taken from the archive. Metadata and bytes of the
    // gathered files come from the files themselves, so a wrong header in the archive shows up as
    // a difference.
    while (archive_read_next_header(reader, &listed) == ARCHIVE_OK) {
        const std::string name = archive_entry_pathname(listed);
        archive_entry *entry = nullptr;
        std::string bytes;
        if (name == "__fileclerk.json") {
            bytes = token;
            // The listed entry belongs to the reader and is reused for the next header. The clone
            // is owned here, so the one free at the end of the loop is right for both branches.
            entry = archive_entry_clone(listed); // its stamp is the packing's own time
        } else {
            entry = archive_entry_new();
            const std::string host = env.root().hostPath(std::string(kSubmission) + "/" + name);
            struct stat st {};
            ASSERT_EQ(::stat(host.c_str(), &st), 0) << name;
            // Brings over size, mode, owner and times, so the files must not change between the
            // packing and this point.
            archive_entry_copy_stat(entry, &st);
            archive_entry_set_pathname(entry, name.c_str());
            bytes = readHost(host);
        }
        ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << name;
        ASSERT_EQ(archive_write_data(writer, bytes.data(), bytes.size()),
                  static_cast<la_ssize_t>(bytes.size()));
        archive_entry_free(entry);
    }
    archive_read_free(reader);
    // Closing writes the end-of-archive blocks into the reference, so the comparison has to come
    // after it.
    ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK);
    archive_write_free(writer);
    EXPECT_EQ(stream.content.size(), reference.size());
    // Compared as a plain truth value, so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(stream.content == reference);
}

} // namespace
