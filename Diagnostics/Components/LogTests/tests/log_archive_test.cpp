// The log archive: the power-log and general-log collections as the archive lists them, what is
// refused in the collection area, and failures that leave no archive.
#include "log_fixture.h"

#include <Helmkit/testing.h>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace logtests {
namespace {

// Returns the entry paths in the order the archive stores them. Only the gzip filter and the cpio
// format are enabled, so a file in another container does not open and gives an empty list. Errors
// are not reported: a damaged archive gives the entries read before the damage, so callers compare
// the list with a full expectation.
std::vector<std::string> entriesOf(const std::string &host) {
    std::vector<std::string> paths;
    archive *a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_cpio(a);
    if (archive_read_open_filename(a, host.c_str(), 4096) == ARCHIVE_OK) {
        // The entry belongs to the archive handle and is reused by the next header call, so its
        // path is copied into a string at once. End of archive and errors both end the loop, as
        // neither is ARCHIVE_OK.
        archive_entry *entry = nullptr;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK)
            paths.emplace_back(archive_entry_pathname(entry));
    }
    // Freeing also closes the file, and it is reached whether or not the open succeeded.
    archive_read_free(a);
    return paths;
}

// The lines a shell command prints, and its exit status.
std::pair<std::vector<std::string>, int> run(const std::string &command) {
    std::vector<std::string> lines;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {lines, -1};
    // fgets stops after 4095 characters, so a longer output line would come back as several
    // elements.
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // fgets keeps the newline, which is cut here so that lines compare equal to plain entry
        // names. A last line without a newline is kept whole.
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        lines.push_back(text);
    }
    // The output is read to its end before pclose waits for the command. The value is a wait
    // status, so callers compare it with 0 only; for a pipeline it is that of the shell, which
    // reports the last command.
    return {lines, ::pclose(pipe)};
}

class LogArchiveTest : public LogFixture {
protected:
    // Runs after the fixture's constructor has made the archive folder private. A fatal failure
    // here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(Tallyhold::testkit::installPowerLogModule().ok()); }
    // Names in the archive folder, used to show that a failed collection left nothing there. A
    // folder that cannot be listed counts as empty.
    std::vector<std::string> archives() {
        auto listed = files::enumerate(kVKRLogArchiveFolder);
        return listed.ok() ? *listed : std::vector<std::string>{};
    }
    VKRLogUtilities logs_;
};

TEST_F(LogArchiveTest, PowerLogModeArchivesTheSnapshotAndTheArchivedLogs) {
    // Two archived logs at different depths test the recursion, and notes.txt tests the selection
    // by file name.
    env_.root().writeFile(std::string(kVKRPowerLogArchives) + "2026/a.PLSQL.gz", "first");
    env_.root().writeFile(std::string(kVKRPowerLogArchives) + "old/b/c.PLSQL.gz", "second");
    env_.root().writeFile(std::string(kVKRPowerLogArchives) + "notes.txt", "skipped");
    std::string path;
    ASSERT_TRUE(logs_.collectLogfile(&path, kVKRCollectPowerLogs));
    EXPECT_EQ(path.rfind("/tmp/RQT2/com.corvane.behaviorscan.", 0), 0u);
    // The unique part takes up exactly the room the template gives it, so the finished path is as
    // long as the template.
    EXPECT_EQ(path.size(), std::string(kVKRLogArchiveTemplate).size());
    auto entries = entriesOf(env_.root().hostPath(path));
    // The seven are PLArchive, the folder 2026 with its file, the snapshot, and old, old/b and
    // c.PLSQL.gz. Folders are entries of their own, and notes.txt adds none.
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[0], "PLArchive");
    EXPECT_EQ(entries[1], "PLArchive/2026");
    EXPECT_EQ(entries[2], "PLArchive/2026/a.PLSQL.gz");
    // The snapshot's name differs from run to run, so only its start and its ending are compared;
    // 9 is the length of ".PLSQL.gz".
    EXPECT_EQ(entries[3].rfind("PLArchive/ID_", 0), 0u);
    EXPECT_EQ(entries[3].substr(entries[3].size() - 9), ".PLSQL.gz");
    EXPECT_EQ(entries[6], "PLArchive/old/b/c.PLSQL.gz");
    // The collection area must be gone after a success too, not just after a failure.
    EXPECT_FALSE(files::exists(kVKRCollectionArea));
    // The snapshot was removed once archived; only the archive is left in the folder.
    auto tmp = files::enumerate("/tmp");
    ASSERT_TRUE(tmp.ok());
    for (const auto &name : *tmp)
        EXPECT_EQ(name.find("ID_"), std::string::npos) << name;
    EXPECT_TRUE(env_.log().contains("Successfullly archived current powerlog to : /tmp/ID_"));
    EXPECT_TRUE(env_.log().contains("Adding powerlog archive file: old/b/c.PLSQL.gz"));

    // Ordinary tools read it: gzip checks it whole, cpio and bsdtar list the same entries.
    const std::string host = "'" + env_.root().hostPath(path) + "'";
    EXPECT_EQ(run("gzip -t " + host).second, 0);
    // The status of this pipeline is cpio's, which is why gzip's own check is made separately
    // above.
    auto [cpio, cpioStatus] = run("gzip -dc " + host + " | cpio -it --quiet");
    EXPECT_EQ(cpioStatus, 0);
    EXPECT_EQ(cpio, entries);
    // bsdtar detects the gzip layer and the cpio format itself. It prints one line per entry, so
    // the indexes match those of the entry list: 0 is the top folder and 2 is a.PLSQL.gz.
    auto [verbose, tarStatus] = run("bsdtar -tvf " + host);
    EXPECT_EQ(tarStatus, 0);
    ASSERT_EQ(verbose.size(), entries.size());
    EXPECT_EQ(verbose[0].substr(0, 10), "drwxr-xr-x");
    EXPECT_EQ(verbose[2].substr(0, 10), "-rw-r--r--");
    // The size column shows 5, the length of the text written above, so an already archived log
    // goes in with its bytes unchanged.
    EXPECT_NE(verbose[2].find(" 5 "), std::string::npos) << verbose[2]; // "first"
}

TEST_F(LogArchiveTest, GeneralLogModeArchivesBothLogsAndTheEvents) {
    writeLogs("system\n", "mobile\n");
    env_.root().writeFile(kVKRQuorvelEventsLog, "events");
    std::string path;
    // Options of 0, without the power-log flag, select the general logs.
    ASSERT_TRUE(logs_.collectLogfile(&path, 0));
    auto entries = entriesOf(env_.root().hostPath(path));
    // Both logs keep their full path without the leading slash, which keeps two files named
    // general.log apart, while the events lie at the top under a bare name. Only presence is
    // checked, so order and folder entries may change.
    EXPECT_NE(std::find(entries.begin(), entries.end(), "private/var/logs/CorvaneSupport/general.log"),
              entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        "private/var/mobile/Library/Logs/CorvaneSupport/general.log"),
              entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "QuorvelEvents"), entries.end());
}

TEST_F(LogArchiveTest, FailedCollectionsAnswerNoAndLeaveNothing) {
    struct Case {
        const char *name;
        uint64_t options;
        // Receives the running test, so that a case can call fixture helpers such as writeLogs.
        std::function<void(LogArchiveTest &)> arrange;
        const char *logged;
    };
    // The order matters: the last case leaves the archive folder at mode 0777, and nothing in the
    // loop restores it, so new cases belong before it. In the first case the empty mobile text
    // makes writeLogs skip that file, which is how the log comes to be missing.
    const Case cases[] = {
        {"a general log missing", 0, [](LogArchiveTest &t) { t.writeLogs("system\n", ""); },
         "Failed to copy logs to temporary directory"},
        {"nothing gathered", kVKRCollectPowerLogs,
         [](LogArchiveTest &) {
             (void)Tallyhold::testkit::dropPowerLogModule();
             (void)files::removeItem(std::string(kVKRPowerLogArchives) + "a.PLSQL.gz");
         },
         "SafeLogFile answered no path"},
        {"the archive write fails", kVKRCollectPowerLogs,
         [](LogArchiveTest &) { Pakrel::testkit::failAtByte(ENOSPC, 50); },
         "PakrelCopierCopyWithOptions failed with :28"},
        {"the archive folder is not private", kVKRCollectPowerLogs,
         [](LogArchiveTest &) { (void)files::setPermissions(kVKRLogArchiveFolder, 0777); }, "not private"},
    };
    for (const auto &c : cases) {
        // Module and archived log are put back on every round because the "nothing gathered" case
        // removes both.
        ASSERT_TRUE(Tallyhold::testkit::installPowerLogModule().ok());
        env_.root().writeFile(std::string(kVKRPowerLogArchives) + "a.PLSQL.gz", "archived");
        c.arrange(*this);
        // A marker value shows that the out parameter is written on success only.
        std::string path = "untouched";
        EXPECT_FALSE(logs_.collectLogfile(&path, c.options)) << c.name;
        EXPECT_EQ(path, "untouched") << c.name;
        EXPECT_FALSE(files::exists(kVKRCollectionArea)) << c.name;
        EXPECT_EQ(archives(), std::vector<std::string>{}) << c.name;
        // The log is not cleared between rounds, so each case needs a text that no earlier case
        // logs.
        EXPECT_TRUE(env_.log().contains(c.logged)) << c.name;
    }
}

TEST_F(LogArchiveTest, APlantedAreaIsRefusedAndItsTargetUntouched) {
    env_.root().writeFile("/var/mobile/precious/keep", "keep");
    // The link sits where the collection area would be created and leads to a folder with a file
    // in it. Using or clearing the area through the link would reach that file.
    ASSERT_TRUE(files::createSymbolicLink(kVKRCollectionArea, "/var/mobile/precious").ok());
    EXPECT_FALSE(logs_.collectLogfile(nullptr, kVKRCollectPowerLogs));
    EXPECT_TRUE(env_.log().contains("Failed creating temporary directory"));
    EXPECT_EQ(env_.root().readFile("/var/mobile/precious/keep"), "keep");
    // The attributes are those of the link itself, not of its target, so this shows the link was
    // neither followed nor replaced.
    EXPECT_EQ(files::attributesOfLink(kVKRCollectionArea)->type, files::FileType::Link);
    EXPECT_EQ(archives(), std::vector<std::string>{});
}

TEST_F(LogArchiveTest, OnlyTheRequestedSnapshotIsArchivedOrRemoved) {
    env_.root().writeFile("/var/mobile/secret.db", "secret");
    env_.root().writeFile(std::string(kVKRPowerLogArchives) + "a.PLSQL.gz", "archived");
    // Both spellings name the same file. The second begins with /tmp/, so a comparison of the
    // path's beginning alone would let it through.
    for (const char *answered : {"/var/mobile/secret.db", "/tmp/../var/mobile/secret.db"}) {
        Tallyhold::testkit::cannedAnswer("SafeLogFile", Value::Dictionary{{"path", Value(answered)}});
        std::string path;
        // The collection still succeeds because the archived a.PLSQL.gz is enough for an archive;
        // the answered file is left out and must survive the removal step.
        ASSERT_TRUE(logs_.collectLogfile(&path, kVKRCollectPowerLogs)) << answered;
        EXPECT_EQ(entriesOf(env_.root().hostPath(path)),
                  (std::vector<std::string>{"PLArchive", "PLArchive/a.PLSQL.gz"}));
        EXPECT_EQ(env_.root().readFile("/var/mobile/secret.db"), "secret");
        EXPECT_TRUE(env_.log().contains("SafeLogFile answered another path"));
    }
}

// What the power-log service may do with the snapshot request: only a snapshot written at the
// requested path and answered as such is archived (then removed); an archived power log alone still
// makes an archive, and nothing at all gives NO.
TEST_F(LogArchiveTest, TheSnapshotAsTheServiceAnswers) {
    using Answer = Tallyhold::testkit::SafeLogFile::Answer;
    // The fields up to arrange set the scene, with writes and answer varied independently; those
    // after it are the expected outcome.
    struct Case {
        const char *name;
        bool writes;
        Answer answer;
        bool archived; // an archived power log is there
        std::function<void()> arrange;
        bool collected;
        bool snapshotArchived;
        bool snapshotKept; // left where the service wrote it
        const char *logged;
    };
    // This breaks the compression of the snapshot, not the writing of the archive, so a collection
    // with an archived log beside it still succeeds.
    auto gzipFails = [] { Helmkit::testkit::failGzipAtByte(ENOSPC, 10); };
    // For example, "written, no path answered" has an archived log, so it collects, but without an
    // ID_ entry, and the snapshot stays in /tmp. When gzip fails the snapshot is also missing from
    // the archive, yet it is removed, because its path was confirmed.
    const Case cases[] = {
        {"written and answered", true, Answer::RequestedPath, false, [] {}, true, true, false,
         "Archive created successfully"},
        {"answered, not written", false, Answer::RequestedPath, false, [] {}, false, false, false,
         "Gathering archived powerlogs complete"},
        {"written, no path answered", true, Answer::None, true, [] {}, true, false, true, "answered no path"},
        {"written, another path answered", true, Answer::OtherPath, true, [] {}, true, false, true,
         "answered another path"},
        {"gzip fails part-way", true, Answer::RequestedPath, true, gzipFails, true, false, false,
         "Archive failed"},
        {"gzip fails, nothing else", true, Answer::RequestedPath, false, gzipFails, false, false, false,
         "Archive failed"},
    };
    env_.root().writeFile("/var/mobile/other.db", "other");
    for (const auto &c : cases) {
        // Cleared on each round, since several cases expect the same text.
        env_.log().clear();
        (void)files::removeItem(kVKRPowerLogArchives);
        if (c.archived)
            env_.root().writeFile(std::string(kVKRPowerLogArchives) + "a.PLSQL.gz", "archived");
        Tallyhold::testkit::controlSafeLogFile({c.writes, c.answer, "/var/mobile/other.db"});
        c.arrange();
        std::string path;
        ASSERT_EQ(logs_.collectLogfile(&path, kVKRCollectPowerLogs), c.collected) << c.name;
        EXPECT_TRUE(env_.log().contains(c.logged)) << c.name;
        EXPECT_EQ(env_.root().readFile("/var/mobile/other.db"), "other") << c.name;
        auto tmp = files::enumerate("/tmp");
        size_t snapshots = 0;
        // Snapshots left in /tmp are counted and then deleted, so that one kept by this case is
        // not counted in the next.
        for (const auto &name : tmp.valueOr({}))
            if (name.rfind("ID_", 0) == 0) {
                ++snapshots;
                (void)files::removeItem("/tmp/" + name);
            }
        EXPECT_EQ(snapshots, c.snapshotKept ? 1u : 0u) << c.name;
        // The folder can be expected empty here only because each successful round deletes its own
        // archive at the end.
        if (!c.collected) {
            EXPECT_EQ(archives(), std::vector<std::string>{}) << c.name;
            continue;
        }
        auto entries = entriesOf(env_.root().hostPath(path));
        std::vector<std::string> expected{"PLArchive"};
        if (c.archived)
            expected.push_back("PLArchive/a.PLSQL.gz");
        // The snapshot's full name is not known in advance, so such entries are counted by prefix
        // and then erased, leaving a list that can be compared exactly.
        size_t idEntries = std::count_if(entries.begin(), entries.end(), [](const std::string &entry) {
            return entry.rfind("PLArchive/ID_", 0) == 0;
        });
        EXPECT_EQ(idEntries, c.snapshotArchived ? 1u : 0u) << c.name;
        std::erase_if(entries, [](const std::string &entry) { return entry.rfind("PLArchive/ID_", 0) == 0; });
        EXPECT_EQ(entries, expected) << c.name;
        (void)files::removeItem(path);
    }
}

TEST_F(LogArchiveTest, TwoCollectionsAtOnceBothComplete) {
    env_.root().writeFile(std::string(kVKRPowerLogArchives) + "a.PLSQL.gz", "first");
    VKRLogUtilities other;
    std::string first, second;
    bool ok1 = false, ok2 = false;
    // The two objects share no members but work with the same collection area and archive folder.
    // Each thread writes its own string and flag, which are read only after the joins.
    std::thread a([&] { ok1 = logs_.collectLogfile(&first, kVKRCollectPowerLogs); });
    std::thread b([&] { ok2 = other.collectLogfile(&second, kVKRCollectPowerLogs); });
    a.join();
    b.join();
    ASSERT_TRUE(ok1 && ok2);
    EXPECT_NE(first, second);
    // Three entries each: PLArchive, the archived log and that run's own snapshot. A fourth would
    // mean that one run had picked up the other's files.
    for (const auto &path : {first, second})
        EXPECT_EQ(entriesOf(env_.root().hostPath(path)).size(), 3u) << path;
}

TEST_F(LogArchiveTest, OneFileIsCompressedOnlyIntoANewGz) {
    env_.root().writeFile("/tmp/source.PLSQL", "data");
    ASSERT_TRUE(files::createFolder("/tmp/out").ok());
    // Even an empty file counts as taken: the name is refused rather than overwritten.
    env_.root().writeFile("/tmp/out/taken.gz", "");
    EXPECT_FALSE(logs_.archiveLogFile("/tmp/source.PLSQL", "taken", "/tmp/out"));
    EXPECT_TRUE(env_.log().contains("Cannot create archive file"));
    EXPECT_TRUE(logs_.archiveLogFile("/tmp/source.PLSQL", "made", "/tmp/out"));
    // A missing source must fail without leaving an empty none.gz behind.
    EXPECT_FALSE(logs_.archiveLogFile("/tmp/missing", "none", "/tmp/out"));
    EXPECT_FALSE(files::exists("/tmp/out/none.gz"));
}

} // namespace
} // namespace logtests
