// The service's log: one object whatever name is asked for, its disk copy at the "%s/%s" path, its
// level from the service's preferences, its memory of recent lines, and the item lines of each
// removal rule.
#include "fixture.h"

#include <SweeporaSystemFiles/folder_removal.h>
#include <SweeporaSystemFiles/purge_service.h>
#include <SweeporaSystemFiles/service_log.h>
#include <SweeporaSystemFiles/volume_statistics.h>

#include <Sweepora/Sweepora.h>
#include <datavolume/testing.h>

#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>

namespace {

using namespace SweeporaSystemFiles;
using platform::log::Level;

// Opening the system log is made to fail through a switch that outlives any one test, so the
// destructor turns it back off for whichever test runs next in the same process.
class ServiceLogTest : public storage_test::StorageTest {
protected:
    ServiceLogTest() { platform::log::setSystemLogCannotOpen(true); }
    ~ServiceLogTest() override { platform::log::setSystemLogCannotOpen(false); }
};

// With no preference set the level is 5, which lets the Notice line through and drops the Debug
// one. The dropped line must be missing from both the disk copy and the memory of recent lines.
TEST_F(ServiceLogTest, OneLogWhateverTheNameWithItsDiskCopyAndMemory) {
    ServiceLog &log = ServiceLog::shared();
    EXPECT_EQ(&ServiceLog::shared("com.corvane.sweepora"), &log);
    EXPECT_EQ(log.name(), kServiceName);
    EXPECT_EQ(log.level(), 5);
    // The doubled slash is part of the expected string. The file system treats it as one, so the
    // read below finds the same file through a single slash.
    EXPECT_EQ(log.diskCopyPath(),
              "/var/mobile/Library/Logs/Sweepora//com.corvane.mobile.sweepora_system_files");
    log.write(Level::Notice, "routine", "kept");
    log.write(Level::Debug, "routine", "filtered");
    std::string copy =
        root().readFile("/var/mobile/Library/Logs/Sweepora/com.corvane.mobile.sweepora_system_files");
    EXPECT_NE(copy.find("<Notice>: routine: kept\n"), std::string::npos) << copy;
    EXPECT_EQ(copy.find("filtered"), std::string::npos);
    EXPECT_EQ(log.recentLines(), (std::vector<std::string>{"routine: kept"}));
    // Together with the Notice line this makes 301 accepted lines. The memory must hold exactly
    // kMemoryLines of them, with the newest, "r: 299", at the end.
    for (int i = 0; i < 300; ++i)
        log.write(Level::Error, "r", std::to_string(i));
    EXPECT_EQ(log.recentLines().size(), kMemoryLines);
    EXPECT_EQ(log.recentLines().back(), "r: 299");
}

TEST_F(ServiceLogTest, TheLevelComesFromThePreferencesAndShowsEachRemovalRule) {
    ASSERT_TRUE(platform::preferences::setValue(kLogLevelKey, platform::Value(7), kServiceName).ok());
    // Asserted rather than expected, because the item lines looked for below depend on this level.
    ASSERT_EQ(ServiceLog::shared().level(), 7);
    makeFile("/var/log/whole/a", 4096);
    EXPECT_GT(removeFolderContents("/var/log/whole", nullptr), 0u);
    EXPECT_TRUE(env_.log().contains("NO CONTEXT, unconditionally removing /var/log/whole"));
    EXPECT_TRUE(env_.log().contains("311 unconditionally removing /var/log/whole/a"));

    makeFile("/var/log/some/a", 4096);
    makeFile("/var/log/some/b", 4096);
    FilesList files;
    measureFolder(std::string_view("/var/log/some"), &files);
    // The ask is 1 byte with 0 deleted so far. The first file removed already covers it, so the
    // other is kept. Both files have the same size, so the returned count matches the list's first
    // entry whichever goes first.
    RemovalContext context{&files, 1, 0};
    EXPECT_EQ(removeFolderContents("/var/log/some", &context), files.begin()->second);
    EXPECT_TRUE(env_.log().contains("needed: 1, deleted: 0 key: "));
    EXPECT_EQ(env_.log().count("330 removing /var/log/some/"), 1u);
    EXPECT_EQ(env_.log().count("333 NOT removing /var/log/some/"), 1u);

    makeFile("/var/log/unlisted/a", 4096);
    // A context without a files list still removes the file, but under a different rule, and so a
    // different log line, than passing no context at all.
    RemovalContext unlisted{nullptr, 1, 0};
    removeFolderContents("/var/log/unlisted", &unlisted);
    EXPECT_TRUE(env_.log().contains("337 unconditionally removing /var/log/unlisted/a"));

    PurgeService service;
    service.purgeable(4);
    EXPECT_TRUE(env_.log().contains("sweepora_clear_folders: ENTRY"));
    EXPECT_TRUE(env_.log().contains("Exit, possible: "));
    EXPECT_TRUE(env_.log().contains("result: "));
    EXPECT_TRUE(env_.log().contains("purgeable returning "));
}

TEST_F(ServiceLogTest, VolumeStatisticsWithAndWithoutItemizedSpace) {
    ASSERT_TRUE(
        datavolume::testkit::writeFigures(
            platform::Value::dictionary({{"blockSize", 4096}, {"totalBlocks", 1000}, {"freeBlocks", 250}}))
            .ok());
    // 1000 blocks of 4096 bytes give 4096000 in total, and 250 free ones give 1024000. Without the
    // itemized file only the purgeable figure is absent; the other two are still answered.
    auto totals = volumeStatistics();
    ASSERT_TRUE(totals.has_value());
    EXPECT_EQ(totals->total, 4096000);
    EXPECT_EQ(totals->free, 1024000);
    EXPECT_FALSE(totals->purgeable.has_value());
    EXPECT_TRUE(env_.log().contains("unable to get purgeable space"));

    ASSERT_TRUE(platform::files::createFolder("/var/db/sweepora").ok());
    auto bytes = platform::plist::write(platform::Value::dictionary({{kSweeporaTotalAvailableKey, 777}}),
                                        platform::plist::Format::XML);
    ASSERT_TRUE(platform::files::writeAtomically(kSweeporaItemizePath, *bytes).ok());
    // The volume figures are unchanged, so the 777 can only come from the file just written, which
    // shows that the earlier absence was not remembered.
    totals = volumeStatistics();
    ASSERT_TRUE(totals.has_value());
    EXPECT_EQ(totals->purgeable, 777);
    EXPECT_TRUE(env_.log().contains("total: 4096000, free: 1024000, purgeable: 777"));
}

} // namespace
