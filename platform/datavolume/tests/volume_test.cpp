// Volume statistics and counts from the figures or the file system, and the information control:
// counters, errors, refused records, and requests held until a signal interrupts them.
#include <datavolume/fsinfo.h>
#include <datavolume/statistics.h>
#include <datavolume/testing.h>

#include <foundation/files.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <sys/statvfs.h>
#include <thread>

namespace {

using namespace platform;

// Exercises the volume's statistics, its counts and its information requests, which are answered
// from scripted figures once those are written. Without figures, statistics and counts fall back
// to the real file system, while a request is refused. Tests that need both answers therefore take
// the unscripted one first and write the figures afterwards. The final test signals a worker
// thread whose request is held, once during the wait and once before it starts, and expects the
// request to end both times.
class VolumeTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

TEST_F(VolumeTest, StatisticsComeFromTheFiguresOrTheFileSystem) {
    auto real = datavolume::statistics();
    ASSERT_TRUE(real.ok());
    struct statvfs st {};
    // Size and identifier are compared exactly because they do not move between the two calls, as
    // free space may.
    ASSERT_EQ(::statvfs(env_.root().hostPath("/private/var").c_str(), &st), 0);
    EXPECT_EQ(real->totalBlocks, st.f_blocks);
    EXPECT_EQ(real->fileSystemID, st.f_fsid);
    EXPECT_GT(real->blockSize, 0u);

    // The numbers all differ, so two fields read in each other's place would show.
    ASSERT_TRUE(datavolume::testkit::writeFigures(Value::dictionary({{"fileSystemID", 7},
                                                                     {"blockSize", 4096},
                                                                     {"totalBlocks", 1000},
                                                                     {"freeBlocks", 400},
                                                                     {"availableBlocks", 300},
                                                                     {"files", 12},
                                                                     {"folders", 3}}))
                    .ok());
    auto figured = datavolume::statistics();
    ASSERT_TRUE(figured.ok());
    EXPECT_EQ(figured->fileSystemID, 7u);
    EXPECT_EQ(figured->blockSize, 4096u);
    EXPECT_EQ(figured->totalBlocks, 1000u);
    EXPECT_EQ(figured->freeBlocks, 400u);
    EXPECT_EQ(figured->availableBlocks, 300u);
    auto counted = datavolume::counts();
    ASSERT_TRUE(counted.ok());
    EXPECT_EQ(counted->files, 12u);
    EXPECT_EQ(counted->folders, 3u);
}

TEST_F(VolumeTest, CountsWithoutFiguresWalkTheVolumeFollowingNoLink) {
    auto before = datavolume::counts();
    ASSERT_TRUE(before.ok());
    env_.root().writeFile("/var/mobile/a/b/one", "1");
    env_.root().writeFile("/var/mobile/a/two", "2");
    env_.root().writeFile("/outside/x/y/z", "not on the volume");
    // The link itself counts as one file; following it would add y and z to the counts.
    ASSERT_TRUE(files::createSymbolicLink("/var/mobile/a/out", "/outside/x").ok());
    auto after = datavolume::counts();
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->files - before->files, 3u);     // one, two and the link
    EXPECT_EQ(after->folders - before->folders, 2u); // a and a/b ("mobile" was there)
}

TEST_F(VolumeTest, RequestsAreAnsweredFromTheFigures) {
    // With no figures written the request is refused. The same record is sent again below once
    // they are there.
    auto request = datavolume::fsinfoRequest(4);
    EXPECT_EQ(datavolume::fsctl("/private/var", datavolume::kHFSFSInfoControl, request.data()), ENOTSUP);

    // Counters 1 to 42 land at indexes 0 to 41, so each reads as its index plus one; index 42 lies
    // past the end and reads 0.
    Value counters = Value::array();
    for (int i = 1; i <= 42; ++i)
        counters.append(i);
    ASSERT_TRUE(
        datavolume::testkit::writeFigures(
            Value::dictionary({{"fsinfo", Value::dictionary({{"4", counters},
                                                             {"2", Value::dictionary({{"errno", EIO}})}})}}))
            .ok());
    ASSERT_EQ(datavolume::fsctl("/private/var", datavolume::kHFSFSInfoControl, request.data()), 0);
    EXPECT_EQ(datavolume::fsinfoType(request), 4u);
    EXPECT_EQ(datavolume::fsinfoCounter(request, 0), 1u);
    EXPECT_EQ(datavolume::fsinfoCounter(request, 41), 42u);
    EXPECT_EQ(datavolume::fsinfoCounter(request, 42), 0u);

    struct Row {
        datavolume::FSInfoRecord record;
        unsigned long command;
        const char *path;
        int expected;
    };
    // Each of these two records changes one byte of a type 4 request, a type the figures answer,
    // so the EINVAL can come only from that byte.
    auto badVersion = datavolume::fsinfoRequest(4);
    badVersion[4] = 2;
    auto flagged = datavolume::fsinfoRequest(4);
    flagged[6] = 1;
    // Type 2 has a scripted errno, 6 has no figure, and 13 is refused as invalid rather than
    // unsupported. The last two rows use type 4, which would succeed with the right command and
    // path.
    const Row rows[] = {
        {datavolume::fsinfoRequest(2), datavolume::kHFSFSInfoControl, "/private/var", EIO},
        {datavolume::fsinfoRequest(6), datavolume::kHFSFSInfoControl, "/private/var", ENOTSUP},
        {datavolume::fsinfoRequest(13), datavolume::kHFSFSInfoControl, "/private/var", EINVAL},
        {badVersion, datavolume::kHFSFSInfoControl, "/private/var", EINVAL},
        {flagged, datavolume::kHFSFSInfoControl, "/private/var", EINVAL},
        {datavolume::fsinfoRequest(4), 0x1234, "/private/var", ENOTTY},
        {datavolume::fsinfoRequest(4), datavolume::kHFSFSInfoControl, "/private/var/nowhere", ENOENT},
    };
    for (auto r : rows)
        EXPECT_EQ(datavolume::fsctl(r.path, r.command, r.record.data()), r.expected)
            << datavolume::fsinfoType(r.record) << " " << r.path;
}

// Counted from the handler, which runs on the worker thread, and read by the test thread, hence
// atomic.
std::atomic<int> gSignals{0};
void onSignal(int) { ++gSignals; }

TEST_F(VolumeTest, AHeldRequestEndsWithTheSignalEvenOneSentBeforeItBegan) {
    ASSERT_TRUE(
        datavolume::testkit::writeFigures(
            Value::dictionary({{"fsinfo", Value::dictionary({{"6", Value::dictionary({{"block", true}})}})}}))
            .ok());
    struct sigaction action {};
    action.sa_handler = onSignal; // no SA_RESTART: the wait ends with EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    // The first round signals a request already held; the second signals first and lets the
    // request start afterwards.
    for (bool early : {false, true}) {
        std::atomic<bool> blocked{false};
        std::atomic<bool> go{!early};
        int answer = -1;
        std::thread worker([&] {
            sigset_t usr1;
            sigemptyset(&usr1);
            sigaddset(&usr1, SIGUSR1);
            pthread_sigmask(SIG_BLOCK, &usr1, nullptr); // as a worker that takes signals only in requests
            // Set after the mask, so no signal can be handled before the request begins; one
            // handled earlier would leave the request with nothing to end it.
            blocked = true;
            while (!go)
                std::this_thread::yield();
            auto request = datavolume::fsinfoRequest(6);
            answer = datavolume::fsctl("/private/var", datavolume::kHFSFSInfoControl, request.data());
        });
        while (!blocked)
            std::this_thread::yield();
        if (early) {
            ::pthread_kill(worker.native_handle(), SIGUSR1); // pending until the request lets it in
            go = true;
        } else {
            // The signal waits until the request is counted as held, so this round tests the
            // interruption of a wait under way.
            ASSERT_TRUE(datavolume::testkit::waitForHeldRequests(1));
            ::pthread_kill(worker.native_handle(), SIGUSR1);
        }
        worker.join();
        EXPECT_EQ(answer, EINTR) << (early ? "sent before" : "sent while held");
        EXPECT_EQ(datavolume::testkit::heldRequests(), 0);
    }
    // One delivery a round: the signal was neither lost nor handled twice.
    EXPECT_EQ(gSignals, 2);
    EXPECT_TRUE(env_.log().contains("fsinfo request 6 on /private/var held until interrupted"));
    ::sigaction(SIGUSR1, &previous, nullptr);
}

} // namespace
