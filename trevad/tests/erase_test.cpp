// The free-space erase activity on a modelled volume: the write count, the floor, a full disk, the
// criteria, an erase already done; and the trim erase without a controller instance.
#include "fixture.h"

#include <TrevadShared/erase.h>
#include <TrevadShared/paths.h>

#include <datavolume/protected_volume.h>
#include <datavolume/protected_volume_testing.h>
#include <datavolume/testing.h>

#include <xpc/activity.h>

#include <registry/block_storage.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>
#include <thread>

#include <cerrno>

namespace {

using namespace trevad;
using platform::xpc::Activities;

// Runs the erase as a background activity against free-space figures and failures planted in a
// modelled volume, and reads the result from the status word, the log and the activity
// registrations. The setup meets the run criteria, so a test changes just the one condition it is
// about. An erase that is done sets bit 34, drops its registration and asks for a pass; a deferred
// one leaves the bit clear and stays registered. The trim tests call their function directly, and
// the last test runs a child program on a real file system.
class EraseTest : public TrevadFixture {
protected:
    void SetUp() override {
        store_.load();
        // The erase has the four bits from 32 up. Bit 32 is its state before the run, and bit 34
        // its state when done.
        store_.update([](TrevadStatus &s) { setBit(s.word, 32); });
        context_.unlockedSinceBoot = 1;
        // Locked, on the lock screen, off battery and with the screen asleep: the conditions under
        // which the erase may write. The test that defers at the start changes lockState alone.
        context_.onLockScreen = true;
        context_.lockState = 1;
        // Counts requests for a pass in place of starting one.
        context_.startPass = [this] { ++passes_; };
        Activities::setOnBattery(false);
        Activities::setScreenAsleep(true);
        ASSERT_TRUE(platform::files::createFolder(kTrevadFolder).ok());
    }
    // Registrations belong to the process and not to the fixture, so one left by a deferred erase
    // would reach the next test.
    void TearDown() override { Activities::reset(); }
    // With a block size of 1 the block count is the byte count, so a test can set the free space
    // to a single byte above the floor.
    void freeSpace(uint64_t bytes) {
        ASSERT_TRUE(
            datavolume::testkit::writeFigures(
                platform::Value::dictionary({{"fileSystemID", 9}, {"blockSize", 1}, {"freeBlocks", bytes}}))
                .ok());
    }
    bool registered() {
        for (const auto &r : Activities::registrations())
            if (r.name == kEraseActivity)
                return true;
        return false;
    }
    // Fires the activity between two idle runs because the first may be only the check-in. The
    // result of the firing is dropped: if the first run already finished the erase, its
    // registration is gone.
    void runErase() {
        registerEraseActivity(context_);
        testing_support::DeviceEnvironment::runUntilIdle(); // the check-in, or already the run
        (void)Activities::fire(kEraseActivity);
        testing_support::DeviceEnvironment::runUntilIdle();
    }
    StatusStore store_;
    // Built on store_, so it must stay declared after it.
    TrevadContext context_{store_};
    int passes_ = 0;
};

TEST_F(EraseTest, TheWriteCountIsWhatLiesAboveTheFloorInWholeWrites) {
    // Part of a write counts as a whole one: 1 byte above the floor gives 1, and exactly two write
    // sizes above it give 2, not 3.
    EXPECT_EQ(eraseWriteCount(kFreeSpaceFloor + 1), 1u);
    EXPECT_EQ(eraseWriteCount(kFreeSpaceFloor), 0u);
    EXPECT_EQ(eraseWriteCount(kFreeSpaceFloor + 2 * kEraseWriteSize), 2u);
    // Free space below the floor must give 0; an unchecked unsigned subtraction would wrap to a
    // huge count.
    EXPECT_EQ(eraseWriteCount(100), 0u);
}

TEST_F(EraseTest, OneByteAboveTheFloorIsOneWrite) {
    freeSpace(kFreeSpaceFloor + 1);
    runErase();
    EXPECT_TRUE(logged("write count needed: 1"));
    EXPECT_TRUE(logged("FS Erasure: Ready for writing"));
    // The whole field is compared: 4 means that bit 34 is set and that bit 32 from the setup is
    // cleared.
    EXPECT_EQ((store_.word() >> 32) & 0xF, 4u);
    EXPECT_FALSE(registered());
    EXPECT_EQ(passes_, 1);
}

TEST_F(EraseTest, AtTheFloorNoFileIsMade) {
    // Nothing lies above the floor, so the write count is 0 and the erase is done without opening
    // a file.
    freeSpace(kFreeSpaceFloor);
    runErase();
    EXPECT_TRUE(logged("FreeSpace beneath threshhold, freespace erasure Completed"));
    EXPECT_FALSE(logged("FS Erasure: Ready for writing"));
    EXPECT_TRUE(bit(store_.word(), 34));
}

TEST_F(EraseTest, AFullDiskCompletesTheErase) {
    freeSpace(kFreeSpaceFloor + 10 * kEraseWriteSize);
    ASSERT_TRUE(datavolume::testkit::seedProtectedVolume({}).ok());
    // Ten writes are needed, but one is made to fail with ENOSPC. A full disk means that the free
    // space has been covered, so this error ends the erase as done and not as failed.
    ASSERT_TRUE(datavolume::testkit::failVolumeCall(datavolume::VolumeCall::EraseWrite, ENOSPC, 1, 2).ok());
    runErase();
    EXPECT_TRUE(logged("FS: Done with Fresspace as ENOSPC"));
    EXPECT_TRUE(bit(store_.word(), 34));
    EXPECT_FALSE(registered());
    EXPECT_EQ(*datavolume::freeSpaceBytes(), kFreeSpaceFloor + 10 * kEraseWriteSize) << "the space is back";
}

TEST_F(EraseTest, WithoutItsCriteriaTheEraseIsDeferred) {
    freeSpace(kFreeSpaceFloor + 5 * kEraseWriteSize);
    context_.lockState = 0; // unlocked: the user is at the device
    runErase();
    EXPECT_TRUE(logged("Cannot erase files as Run Criteria failed"));
    EXPECT_FALSE(bit(store_.word(), 34));
    EXPECT_TRUE(registered());
    // Low disk reported: the erase ends as done at its next run.
    context_.lockState = 1;
    context_.lowDisk = true;
    // The deferred erase is still registered. Dropping it makes runErase begin with a new
    // registration, and with lockState back at 1 the low disk is the one condition that differs.
    Activities::unregisterActivity(kEraseActivity);
    runErase();
    EXPECT_TRUE(logged("Lowdisk notified, completing erasure"));
    EXPECT_TRUE(bit(store_.word(), 34));
}

TEST_F(EraseTest, AnUnlockDuringTheWritesDefersTheErase) {
    // So many writes are needed that the unlock comes long before the last of them.
    freeSpace(kFreeSpaceFloor + 200000 * kEraseWriteSize);
    ASSERT_TRUE(datavolume::testkit::seedProtectedVolume({}).ok());
    registerEraseActivity(context_);
    // Started before the first idle run, because that run may already be the erase. The thread
    // ends only after five writes have gone out, so the join below depends on the erase having
    // really begun writing.
    std::thread unlocker([this] {
        // Once a few writes went out the user unlocks the device.
        while (datavolume::testkit::volumeCallCount(datavolume::VolumeCall::EraseWrite) < 5)
            std::this_thread::yield();
        context_.lockState = 0;
    });
    testing_support::DeviceEnvironment::runUntilIdle();
    (void)Activities::fire(kEraseActivity);
    testing_support::DeviceEnvironment::runUntilIdle();
    unlocker.join();
    EXPECT_TRUE(logged("FS: cannot do erase as criteria not met ; write iteration:"));
    EXPECT_TRUE(logged("Bailing cleanup:"));
    EXPECT_FALSE(bit(store_.word(), 34));
    EXPECT_TRUE(registered()) << "deferred, not done";
}

TEST_F(EraseTest, AnEraseAlreadyDoneCompletesAtOnce) {
    // Sets the field from bit 32 to 35 to 4, which replaces the setup's bit 32 with bit 34.
    store_.update([](TrevadStatus &s) { setBits(s.word, 32, 35, 4); });
    freeSpace(kFreeSpaceFloor * 4);
    runErase();
    // There is ample space above the floor, so the missing line shows that the erase stopped
    // before working out its writes. The pass is still asked for.
    EXPECT_FALSE(logged("Number of bytes to write"));
    EXPECT_EQ(passes_, 1);
}

TEST_F(EraseTest, TrimWithoutAControllerSetsTheFlag) {
    trimErase();
    EXPECT_TRUE(logged("QXTBlockStorage instance not found"));
    // The first call set the flag although it found no controller, so the second has nothing to
    // do.
    trimErase();
    EXPECT_TRUE(logged("trim erase not needed"));
}

// The controller polled on the clock: "Done" at the third poll sets the flag; a controller that
// never finishes leaves it clear after ten polls.
TEST_F(EraseTest, TrimPollsTheControllerUntilDone) {
    // trimErase waits between polls on the modelled clock, so it runs in a thread of its own while
    // this one moves the clock from deadline to deadline.
    auto trimOnClock = [] {
        std::atomic<bool> done{false};
        std::thread trim([&] {
            trimErase();
            done = true;
        });
        while (!done)
            if (!platform::Clock::advanceToNextDeadline())
                std::this_thread::yield();
        trim.join();
    };
    ASSERT_TRUE(registry::control::setBlockStorage(2, {"Working", "Working", "Done"}).ok());
    trimOnClock();
    EXPECT_EQ(registry::control::blockStoragePolls(), 3);
    EXPECT_EQ(registry::control::blockStorageErases(), 1) << "only the first instance";
    EXPECT_TRUE(logged("Trim data cleared"));
    // Starts at a value the flag never has, so a query that wrote nothing would be noticed.
    int32_t flag = -1;
    ASSERT_EQ(datavolume::volumeControl("/private/var", datavolume::HFS_QUERY_CPFLAG, &flag), 0);
    EXPECT_EQ(flag, 1);

    // The flag from the first half would make the next trim return as not needed, so it is cleared
    // first.
    ASSERT_TRUE(datavolume::testkit::setProtectedVolumeFlags(0).ok());
    // The single state repeats for every poll. The count starts over with the new setup: ten polls
    // are expected below, not thirteen.
    ASSERT_TRUE(registry::control::setBlockStorage(1, {"Working"}).ok());
    trimOnClock();
    EXPECT_EQ(registry::control::blockStoragePolls(), 10);
    EXPECT_TRUE(logged("Trim data clearing didn't finish"));
    flag = -1;
    ASSERT_EQ(datavolume::volumeControl("/private/var", datavolume::HFS_QUERY_CPFLAG, &flag), 0);
    EXPECT_EQ(flag, 0);
}

} // namespace

namespace {

// The erase on a real file system: a child in namespaces of its own fills a tmpfs of 1 GiB + 16 MiB
// at the root's data volume down to the floor, and the space comes back when its file closes.
TEST(EraseOnATmpfsTest, FillsTheFreeSpaceDownToTheFloor) {
    testing_support::DeviceEnvironment env(testing_support::ClockMode::Real);
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "trevad-erase-child").string();
    FILE *pipe = ::popen(program.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    size_t n;
    // Reads until the child closes its end; a child with more output than the pipe holds would
    // otherwise block.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    // Exit status 77 is the child's way to say that it cannot run here, and its output becomes the
    // reason for the skip.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << output;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    unsigned long long before = 0, after = 0, lowest = 0;
    ASSERT_EQ(std::sscanf(output.c_str(), "erase done: free before %llu after %llu lowest %llu", &before,
                          &after, &lowest),
              3)
        << output;
    EXPECT_GT(before, trevad::kFreeSpaceFloor);
    // One write size of slack on either side: the lowest point may stop up to one write above the
    // floor, and the space given back may fall short of the start by as much.
    EXPECT_LE(lowest, trevad::kFreeSpaceFloor + trevad::kEraseWriteSize) << output;
    EXPECT_GE(after + trevad::kEraseWriteSize, before) << "the space is back once the file closed";
}

} // namespace
