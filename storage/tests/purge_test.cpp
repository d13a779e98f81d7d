// The purge service in process, on generated trees of real files: what it measures, what it removes
// in which order until the ask is met, what it counts, and what it never touches.
#include "fixture.h"

#include <SweeporaSystemFiles/folder_measure.h>
#include <SweeporaSystemFiles/purge_service.h>
#include <SweeporaSystemFiles/service_log.h>

#include <foundation/files.h>
#include <foundation/testing.h>

#include <atomic>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace SweeporaSystemFiles;
using platform::files::testkit::FileOperation;

constexpr uint64_t kMiB = 1024 * 1024;

class PurgeTest : public storage_test::StorageTest {
protected:
    // The system log lives in "/var/log", one of the purged folders: kept out of the way here, so
    // the trees hold only what each test put there (its records still reach the log capture).
    // The library folders are there, as on a device, so the service's own log folder makes no new
    // folder outside the purged ones.
    PurgeTest() {
        platform::log::setSystemLogCannotOpen(true);
        for (const char *library : {"/var/mobile/Library/Logs", "/var/root/Library/Logs"})
            EXPECT_TRUE(platform::files::createFolder(library).ok());
    }
    ~PurgeTest() override { platform::log::setSystemLogCannotOpen(false); }

    // `count` files of one MiB in the folder; their allocated total.
    uint64_t fill(const std::string &folder, int count) {
        uint64_t total = 0;
        for (int i = 0; i < count; ++i) {
            std::string path = folder + "/f" + std::to_string(i) + ".log";
            makeFile(path, kMiB);
            total += allocated(path);
        }
        return total;
    }
    // Everything outside the four folders, to compare before and after.
    std::map<std::string, std::string> rest() {
        return manifest({"/private/var/log", "/private/var/logs", "/private/var/mobile/Library/Logs",
                         "/private/var/root/Library/Logs"});
    }

    PurgeService service_;
};

TEST_F(PurgeTest, AtUrgencyThreeNothingIsReadOrRemoved) {
    fill("/var/log", 2);
    std::atomic<int> opened{0};
    for (const char *folder : kLogFolders)
        platform::files::testkit::beforeOperation(
            FileOperation::Open, folder, [&] { ++opened; }, -1);
    EXPECT_EQ(service_.purgeable(3), 0);
    EXPECT_EQ(service_.purge(10 * kMiB, 3), 0);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(names("/var/log").size(), 2u);
    EXPECT_TRUE(env_.log().contains("SweeporaPurgeableBlock, urgency: 3"));
    EXPECT_TRUE(env_.log().contains("purge returning 0"));
}

TEST_F(PurgeTest, FoldersGoInOrderWholeThenByItemsUntilTheAskIsMet) {
    struct Row {
        const char *name;
        uint64_t ask;
        int firstFiles, secondFiles;
        int firstLeft, secondLeft;
        bool laterMeasured;
    };
    const Row rows[] = {
        // 10 MiB asked, 4 MiB in the first folder, 8 in the second: the first goes whole, then the
        // second by items until what is still missing (6 MiB) is met.
        {"ten of four and eight", 10 * kMiB, 4, 8, 0, 2, false},
        // Less than the first folder holds: its files go until their sizes reach the ask.
        {"an ask below the first folder", kMiB + kMiB / 2, 4, 8, 2, 8, false},
        // More than all of it: everything goes and every folder is measured.
        {"more than there is", 100 * kMiB, 1, 1, 0, 0, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        (void)platform::files::removeContents("/var/log");
        (void)platform::files::removeContents("/var/logs");
        uint64_t first = fill("/var/log", r.firstFiles);
        fill("/var/logs", r.secondFiles);
        env_.log().clear();
        auto before = rest();
        int64_t freed = service_.purge(static_cast<int64_t>(r.ask), 4);
        EXPECT_EQ(names("/var/log").size(), static_cast<size_t>(r.firstLeft));
        EXPECT_EQ(names("/var/logs").size(), static_cast<size_t>(r.secondLeft));
        uint64_t removed = static_cast<uint64_t>(r.firstFiles - r.firstLeft + r.secondFiles - r.secondLeft) *
                           (first / static_cast<uint64_t>(r.firstFiles));
        EXPECT_EQ(static_cast<uint64_t>(freed), removed);
        EXPECT_EQ(env_.log().contains("/var/mobile/Library/Logs has"), r.laterMeasured);
        EXPECT_TRUE(env_.log().contains("/var/log/ has " + std::to_string(first) + " bytes."));
        EXPECT_TRUE(env_.log().contains("purge returning " + std::to_string(freed)));
        EXPECT_EQ(rest(), before);
    }
}

TEST_F(PurgeTest, AHardLinkedPairCountsOnceAndIsNotListed) {
    makeFile("/var/log/one.log", kMiB);
    ASSERT_EQ(
        ::link(root().hostPath("/var/log/one.log").c_str(), root().hostPath("/var/log/two.log").c_str()), 0);
    makeFile("/var/log/single.log", kMiB);
    FilesList files;
    uint64_t size = measureFolder(std::string_view("/var/log/"), &files);
    EXPECT_EQ(size, allocated("/var/log/one.log") + allocated("/var/log/single.log"));
    EXPECT_EQ(files, (FilesList{{"single.log", allocated("/var/log/single.log")}}));
    EXPECT_EQ(service_.purgeable(4), static_cast<int64_t>(size));
    EXPECT_EQ(service_.purge(static_cast<int64_t>(size), 4), static_cast<int64_t>(size));
    EXPECT_TRUE(names("/var/log").empty());
}

TEST_F(PurgeTest, SameNamedFilesKeepTheirOwnSizes) {
    makeFile("/var/log/a/system.log", kMiB);
    makeFile("/var/log/b/system.log", 3 * kMiB);
    FilesList files;
    measureFolder(std::string_view("/var/log/"), &files);
    EXPECT_EQ(files, (FilesList{{"a/system.log", allocated("/var/log/a/system.log")},
                                {"b/system.log", allocated("/var/log/b/system.log")}}));
    // One of them is enough for the ask: it counts its own size, whichever goes first.
    uint64_t a = allocated("/var/log/a/system.log"), b = allocated("/var/log/b/system.log");
    int64_t freed = service_.purge(static_cast<int64_t>(kMiB / 2), 4);
    EXPECT_EQ(static_cast<uint64_t>(freed), exists("/var/log/a/system.log") ? b : a);
    EXPECT_NE(exists("/var/log/a/system.log"), exists("/var/log/b/system.log"));
}

TEST_F(PurgeTest, AFileThatCannotGoCountsNothing) {
    uint64_t total = fill("/var/log", 3);
    platform::files::testkit::failOperation(FileOperation::Unlink, "/var/log/f1.log", EPERM);
    int64_t freed = service_.purge(static_cast<int64_t>(total), 4);
    EXPECT_EQ(static_cast<uint64_t>(freed), total - allocated("/var/log/f1.log"));
    EXPECT_EQ(names("/var/log"), (std::vector<std::string>{"f1.log"}));
    EXPECT_TRUE(env_.log().contains("remove file ERROR for /var/log/f1.log : Operation not permitted"));
}

TEST_F(PurgeTest, LinksGoAsLinksAndNothingOutsideTheFoldersChanges) {
    makeFile("/var/mobile/Documents/precious.txt", 5000);
    makeFile("/var/mobile/Documents/deep/more.txt", 7000);
    fill("/var/log/app", 2);
    ASSERT_TRUE(
        platform::files::createSymbolicLink("/var/log/to-file", "/var/mobile/Documents/precious.txt").ok());
    ASSERT_TRUE(platform::files::createSymbolicLink("/var/log/app/to-folder", "/var/mobile/Documents").ok());
    ASSERT_TRUE(platform::files::createSymbolicLink("/var/log/climb", "../../..").ok());
    makeFile("/var/mobile/Library/Logs/Faultledger/hang.ips", 3000);
    auto before = rest();
    EXPECT_GT(service_.purge(100 * static_cast<int64_t>(kMiB), 4), 0);
    EXPECT_TRUE(names("/var/log").empty());
    EXPECT_EQ(names("/var/mobile/Library/Logs"), (std::vector<std::string>{"Sweepora"}));
    EXPECT_TRUE(exists("/var/root/Library/Logs"));
    EXPECT_EQ(rest(), before);
}

TEST_F(PurgeTest, ATopLevelLinkIsMeasuredAsALinkAndNothingGoesThroughIt) {
    makeFile("/var/mobile/Documents/precious.txt", 2 * kMiB);
    // Long enough a target that the link has blocks of its own.
    std::string target = "/var/mobile/Documents/" + std::string(200, 'd') + "/../";
    ASSERT_TRUE(platform::files::createSymbolicLink("/var/logs", target).ok());
    auto before = rest();
    EXPECT_EQ(service_.purgeable(4), static_cast<int64_t>(allocated("/var/logs")));
    service_.purge(10 * static_cast<int64_t>(kMiB), 4);
    EXPECT_TRUE(exists("/var/logs"));
    EXPECT_TRUE(exists("/var/mobile/Documents/precious.txt"));
    EXPECT_EQ(rest(), before);
}

TEST_F(PurgeTest, FifosAndNonUTF8NamesAreHandledWithoutReadingOrMangling) {
    ASSERT_EQ(::mkfifo(root().hostPath("/var/logs").c_str(), 0644), 0); // a top-level FIFO: skipped
    ASSERT_TRUE(platform::files::createFolder("/var/log").ok());
    ASSERT_EQ(::mkfifo(root().hostPath("/var/log/pipe").c_str(), 0644), 0);
    makeFile("/var/log/bad\xff\xfe.log", kMiB);
    FilesList files;
    measureFolder(std::string_view("/var/log/"), &files);
    EXPECT_EQ(files, (FilesList{{"bad\xff\xfe.log", allocated("/var/log/bad\xff\xfe.log")}, {"pipe", 0}}));
    EXPECT_EQ(service_.purgeable(4), static_cast<int64_t>(allocated("/var/log/bad\xff\xfe.log")));
    EXPECT_TRUE(env_.log().contains("/var/logs is not a file, link or directory, skipping."));
    EXPECT_TRUE(env_.log().contains(R"("bad\\xFF\\xFE.log" = )")); // the files list shows the bytes escaped
    EXPECT_GT(service_.purge(10 * static_cast<int64_t>(kMiB), 4), 0);
    EXPECT_TRUE(names("/var/log").empty());
    EXPECT_TRUE(exists("/var/logs"));
}

TEST_F(PurgeTest, AFolderSwappedForALinkWhileItsFolderGoesLeadsNowhere) {
    makeFile("/var/mobile/Documents/precious.txt", 5000);
    fill("/var/log/sub", 2);
    fill("/var/log", 1);
    platform::files::testkit::beforeOperation(FileOperation::Open, "/var/log/sub", [this] {
        std::filesystem::rename(root().hostPath("/var/log/sub"), root().hostPath("/var/mobile/kept-sub"));
        std::filesystem::create_directory_symlink("/var/mobile/Documents", root().hostPath("/var/log/sub"));
    });
    auto before = manifest({"/private/var/log", "/private/var/logs", "/private/var/mobile/Library/Logs",
                            "/private/var/root/Library/Logs", "/private/var/mobile/kept-sub"});
    service_.purge(100 * static_cast<int64_t>(kMiB), 4);
    EXPECT_EQ(manifest({"/private/var/log", "/private/var/logs", "/private/var/mobile/Library/Logs",
                        "/private/var/root/Library/Logs", "/private/var/mobile/kept-sub"}),
              before);
    EXPECT_EQ(names("/var/mobile/kept-sub").size(), 2u);
    EXPECT_TRUE(names("/var/log").empty());
}

TEST_F(PurgeTest, AStopEndsTheRunningPurgeBeforeItsNextFolderAndTheNextRequestMeasuresAgain) {
    uint64_t first = fill("/var/log", 2);
    uint64_t second = fill("/var/logs", 2);
    // The stop comes while the first folder's files go.
    platform::files::testkit::beforeOperation(FileOperation::Unlink, "/var/log/f0.log",
                                              [this] { service_.cancel(); });
    EXPECT_EQ(service_.purge(100 * static_cast<int64_t>(kMiB), 4), static_cast<int64_t>(first));
    EXPECT_TRUE(names("/var/log").empty());
    EXPECT_EQ(names("/var/logs").size(), 2u);
    EXPECT_FALSE(env_.log().contains("/var/logs has"));
    // A stop between requests ends nothing: the next one answers the real size.
    service_.cancel();
    EXPECT_EQ(service_.purgeable(4), static_cast<int64_t>(second));
}

TEST_F(PurgeTest, CancelsRacingPurgesLeaveConsistentCounts) {
    constexpr int kRounds = 20;
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        while (!done)
            service_.cancel();
    });
    for (int round = 0; round < kRounds; ++round) {
        uint64_t total = fill("/var/log", 2) + fill("/var/logs", 2);
        int64_t freed = service_.purge(static_cast<int64_t>(total), 4);
        uint64_t left = 0;
        for (const char *folder : {"/var/log", "/var/logs"})
            for (const auto &n : names(folder))
                left += allocated(std::string(folder) + "/" + n);
        EXPECT_EQ(static_cast<uint64_t>(freed), total - left) << "round " << round;
        EXPECT_GE(service_.purgeable(4), 0);
    }
    done = true;
    canceller.join();
}

TEST_F(PurgeTest, TheServicesOwnLogIsNeitherMeasuredNorRemoved) {
    ServiceLog::shared().write(platform::log::Level::Error, "test", "a line for the disk copy");
    std::string copy = "/var/mobile/Library/Logs/Sweepora/" + std::string(kServiceName);
    ASSERT_TRUE(exists(copy));
    fill("/var/mobile/Library/Logs/CrashReporter", 1);
    EXPECT_EQ(service_.purgeable(4),
              static_cast<int64_t>(allocated("/var/mobile/Library/Logs/CrashReporter/f0.log")));
    service_.purge(100 * static_cast<int64_t>(kMiB), 4);
    EXPECT_EQ(names("/var/mobile/Library/Logs"), (std::vector<std::string>{"Sweepora"}));
    EXPECT_TRUE(exists(copy));
}

} // namespace
