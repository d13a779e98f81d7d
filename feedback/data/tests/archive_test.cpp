// The submission archive: entries, their order and metadata, the token file last, what is skipped,
// and failures that leave no archive behind.
#include <PlumoraData/archive.h>
#include <PlumoraData/attachment_collector.h>
#include <PlumoraData/testing/environment_test.h>

#include <foundation/files.h>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace platform;

// A copy of what one header and its data held, since libarchive reuses its own entry object when
// the next header is read. The mode has the permission bits only, without the file type.
struct Entry {
    std::string name;
    int64_t size;
    mode_t mode;
    time_t mtime;
    std::string data;
};

// Reads a whole archive into memory in its stored order. A failed open is reported here and then
// gives an empty list, as no header can be read; callers that expect an empty archive still fail
// in that case.
std::vector<Entry> readEntries(const std::string &hostPath) {
    std::vector<Entry> out;
    archive *reader = archive_read_new();
    archive_read_support_filter_gzip(reader);
    archive_read_support_format_tar(reader);
    EXPECT_EQ(archive_read_open_filename(reader, hostPath.c_str(), 65536), ARCHIVE_OK) << hostPath;
    archive_entry *entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        Entry e{archive_entry_pathname(entry),
                archive_entry_size(entry),
                archive_entry_perm(entry),
                archive_entry_mtime(entry),
                {}};
        // The header's size decides the buffer, and one read call then fills it across as many
        // blocks as needed.
        e.data.resize(static_cast<size_t>(e.size));
        archive_read_data(reader, e.data.data(), e.data.size());
        out.push_back(std::move(e));
    }
    archive_read_free(reader);
    return out;
}

class ArchiveTest : public plr_test::EnvironmentTest {
protected:
    URL folder(const std::string &device) { return URL::fileURL(device, true); }
    // Packs with a token unless the caller passes std::nullopt, which asks for an archive without
    // a token file.
    Result<URL> pack(const std::string &submission,
                     std::optional<Value> token = Value::dictionary({{"feedback_id", 4711}})) {
        return PLRAttachmentCollector::copyPath(folder(submission), folder("/var/mobile/Library/Plumora"),
                                                true, token);
    }
    static constexpr const char *kSubmission = "/var/mobile/Library/Plumora/2026-12-27-10000000";
};

TEST_F(ArchiveTest, FilesInListingOrderThenTheTokenLast) {
    root().writeFile(std::string(kSubmission) + "/crash.log", "boom");
    root().writeFile(std::string(kSubmission) + "/sysdiag/a.txt", std::string(20000, 'a'));
    std::string host = root().hostPath(std::string(kSubmission) + "/crash.log");
    ::chmod(host.c_str(), 0640);
    // A fixed time in the past and the mode 0640 could hardly come from a newly written file, so
    // finding them in the entry shows they were taken from the file.
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, host.c_str(), times, 0);

    auto url = pack(kSubmission);
    ASSERT_TRUE(url.ok()) << url.error().localizedDescription();
    // The archive lies beside the submission folder, not in it, so a later run does not pack the
    // earlier archive.
    EXPECT_EQ(*url->filePath(), std::string(kSubmission) + ".tar.gz");
    auto entries = readEntries(root().hostPath(*url->filePath()));
    ASSERT_EQ(entries.size(), 3u);
    // The two items of the folder come in the file system's order; the token file always last.
    auto listed = files::listFolder(kSubmission);
    ASSERT_TRUE(listed.ok());
    std::vector<std::string> expected;
    // The folder "sysdiag" gives no entry of its own; its one file takes its place in the order.
    // With crash.log and the token that makes 3 entries.
    for (const auto &name : *listed)
        expected.push_back(name == "sysdiag" ? "sysdiag/a.txt" : name);
    EXPECT_EQ(entries[0].name, expected[0]);
    EXPECT_EQ(entries[1].name, expected[1]);
    EXPECT_EQ(entries[2].name, "__fileclerk.json");
    EXPECT_EQ(entries[2].data, "{\"feedback_id\":4711}");
    EXPECT_FALSE(files::exists("/var/mobile/Library/Plumora/__fileclerk.json")) << "no token copy stays";
    for (const auto &e : entries) {
        if (e.name == "crash.log") {
            EXPECT_EQ(e.data, "boom");
            EXPECT_EQ(e.mode, 0640u);
            EXPECT_EQ(e.mtime, 1700000000);
        }
        if (e.name == "sysdiag/a.txt") {
            // 20000 is no multiple of tar's 512-byte records: 39 of them hold 19968 bytes and 32
            // remain. The entry must give the true size, not the padded one.
            EXPECT_EQ(e.size, 20000);
        }
    }

    // The system's tar reads it too.
    std::string command = "tar -tzf '" + root().hostPath(*url->filePath()) + "'";
    FILE *p = ::popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    std::string listing;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p))
        listing += buffer;
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(listing, entries[0].name + "\n" + entries[1].name + "\n__fileclerk.json\n");
}

TEST_F(ArchiveTest, EmptyFolderWithATokenHoldsOnlyTheTokenAndASecondRunReplacesTheFirst) {
    ASSERT_TRUE(files::createFolder(kSubmission).ok());
    ASSERT_TRUE(pack(kSubmission, std::nullopt).ok());
    std::string archive = root().hostPath(std::string(kSubmission) + ".tar.gz");
    // With no files and no token the result is still an archive that opens, only without entries.
    EXPECT_TRUE(readEntries(archive).empty());

    auto again = pack(kSubmission);
    ASSERT_TRUE(again.ok());
    auto entries = readEntries(archive);
    // Both runs write to the same path. One entry shows that the second archive took the place of
    // the first.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "__fileclerk.json");
}

// The gathered file has the token's name and must make way. "__fileclerk_01.json" is taken, so it
// becomes "__fileclerk_02.json". The copy in the parent folder has id 1, so finding 4711 in the
// archive shows that the old text was not packed.
TEST_F(ArchiveTest, AGatheredTokenNamesakeIsNumberedAndAStaleTokenCopyGoes) {
    root().writeFile(std::string(kSubmission) + "/__fileclerk.json", "gathered");
    root().writeFile(std::string(kSubmission) + "/__fileclerk_01.json", "taken");
    root().writeFile("/var/mobile/Library/Plumora/__fileclerk.json", "{\"feedback_id\":1}");
    auto url = pack(kSubmission);
    ASSERT_TRUE(url.ok());
    std::map<std::string, std::string> byName;
    size_t tokens = 0;
    for (const auto &e : readEntries(root().hostPath(*url->filePath()))) {
        byName[e.name] = e.data;
        // Counted separately, because the map would hide a second entry of the same name.
        tokens += e.name == "__fileclerk.json";
    }
    EXPECT_EQ(tokens, 1u);
    EXPECT_EQ(byName["__fileclerk.json"], "{\"feedback_id\":4711}");
    EXPECT_EQ(byName["__fileclerk_02.json"], "gathered");
    EXPECT_EQ(byName["__fileclerk_01.json"], "taken");
    EXPECT_FALSE(files::exists("/var/mobile/Library/Plumora/__fileclerk.json"));
    // Without a token nothing is renamed.
    auto plain = pack(kSubmission, std::nullopt);
    ASSERT_TRUE(plain.ok());
    // Either gathered file may come first, as the order is the file system's, so only their common
    // beginning is checked.
    EXPECT_EQ(readEntries(root().hostPath(*plain->filePath())).front().name.rfind("__fileclerk", 0), 0u);
}

TEST_F(ArchiveTest, AnArchiveEndedMidWayNeverLiesUnderItsNameAndIsToldFromAWholeOne) {
    std::string noise(300000, '\0');
    std::mt19937 generator(3);
    for (char &c : noise)
        c = static_cast<char>(generator()); // gzip cannot shrink it, so output flows while packing
    root().writeFile(std::string(kSubmission) + "/big.bin", noise);
    const std::string archive = std::string(kSubmission) + ".tar.gz";
    // A normal run first, to show that the check accepts a whole archive before it is asked to
    // reject others.
    ASSERT_TRUE(pack(kSubmission).ok());
    EXPECT_TRUE(PLRArchive::isCompleteArchive(archive));

    // A writer left open (its process ended) has written only the partial file.
    bool passed = false;
    // The callback writes to a local variable, so the hook is cleared below before that variable
    // goes out of scope. 64 bytes are passed early, as 300000 random bytes give far more output.
    PlumoraData::testkit::onArchiveOutputPassing(64, [&] { passed = true; });
    // The archive of the first run must go, or the check that nothing lies under the name would
    // find that one.
    ASSERT_TRUE(files::removeItem(archive).ok());
    {
        auto writer = PLRArchive::initWithPath(archive);
        ASSERT_TRUE(writer);
        writer->addDirectoryToArchive(kSubmission, "");
        EXPECT_TRUE(passed);
        EXPECT_FALSE(files::exists(archive));
        // Until closeArchive the output lies under the partial path only. Closing puts the whole
        // archive under its own name and leaves no partial file.
        EXPECT_TRUE(files::exists(PLRArchive::partialPath(archive)));
        ASSERT_TRUE(writer->closeArchive().ok());
    }
    PlumoraData::testkit::onArchiveOutputPassing(0, nullptr);
    EXPECT_TRUE(PLRArchive::isCompleteArchive(archive));
    EXPECT_FALSE(files::exists(PLRArchive::partialPath(archive)));

    // Cut short, empty or no archive at all: not complete.
    const std::string whole = root().readFile(archive);
    // Half an archive begins like a valid one, so looking at its first bytes would not be enough
    // to reject it.
    for (const std::string &bytes : {whole.substr(0, whole.size() / 2), std::string(), std::string("text")}) {
        root().writeFile(archive, bytes);
        EXPECT_FALSE(PLRArchive::isCompleteArchive(archive)) << bytes.size();
    }
    EXPECT_FALSE(PLRArchive::isCompleteArchive(archive + ".missing"));
}

// Each item is a trap for a simple walk: the first link leads out of the folder, ".." leads to a
// parent that contains this folder again, and opening a pipe for reading waits until something
// writes to it.
TEST_F(ArchiveTest, LinksAndSpecialFilesAreSkippedWithoutBlocking) {
    root().writeFile(std::string(kSubmission) + "/kept.txt", "k");
    ASSERT_EQ(::symlink("/etc/passwd", root().hostPath(std::string(kSubmission) + "/link").c_str()), 0);
    ASSERT_EQ(::symlink("..", root().hostPath(std::string(kSubmission) + "/loop").c_str()), 0);
    ASSERT_EQ(::mkfifo(root().hostPath(std::string(kSubmission) + "/pipe").c_str(), 0644), 0);
    auto url = pack(kSubmission, std::nullopt);
    ASSERT_TRUE(url.ok());
    auto entries = readEntries(root().hostPath(*url->filePath()));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "kept.txt");
}

TEST_F(ArchiveTest, FailuresLeaveNoArchive) {
    root().writeFile(std::string(kSubmission) + "/big.bin", std::string(300000, 'x'));
    std::string archive = std::string(kSubmission) + ".tar.gz";

    // The limit counts compressed bytes, so it has to lie below the few hundred that 300000 equal
    // letters shrink to; a larger one would never be reached.
    PlumoraData::testkit::failArchiveOutputAfter(100, ENOSPC); // the compressed stream is a few hundred bytes
    auto full = pack(kSubmission);
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().code(), ENOSPC);
    EXPECT_FALSE(files::exists(archive));
    // The injected failure must end here, or the next case would fail because of it and prove
    // nothing about long names.
    PlumoraData::testkit::failArchiveOutputAfter(0, 0);
    EXPECT_FALSE(files::exists(PLRArchive::partialPath(archive)));

    // A name too long for the format fails the archive instead of being cut.
    root().writeFile(std::string(kSubmission) + "/" + std::string(120, 'n') + "/" + std::string(150, 'm'),
                     "x");
    // A ustar header has 100 bytes for the name and 155 for a prefix, split at a slash. The last
    // part has 150 characters and does not fit in the name field, wherever the path is split.
    EXPECT_FALSE(pack(kSubmission).ok());
    EXPECT_FALSE(files::exists(archive));

    // An archive that cannot be created at all.
    auto writer = PLRArchive::initWithPath("/var/mobile/no/such/folder/x.tar.gz");
    // The parent folder does not exist, so the failure comes as a null writer at once, not as an
    // error when closing.
    EXPECT_FALSE(writer);
}

} // namespace
