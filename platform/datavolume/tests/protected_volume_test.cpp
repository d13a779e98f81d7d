// The protected-volume model: listing by selection and class with the cursor kept, a key roll
// through its start and steps, rewrap, the volume flags, opening by identifier with the errors it
// answers, scripted call failures, and the erase file on a modelled volume.
#include <datavolume/protected_volume.h>
#include <datavolume/protected_volume_testing.h>
#include <datavolume/testing.h>

#include <foundation/files.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

using namespace datavolume;
using namespace datavolume::testkit;

// Runs the volume calls against a seeded table and checks both their answers and what they leave
// in the table. SetUp() writes figures that make this a volume with identifier 9 and 1000 free
// blocks of 4096 bytes, and each test then seeds the files it needs. The list() helper wraps one
// listing call, and the caller keeps the request so that a later call can continue from it.
class ProtectedVolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(writeFigures(platform::Value::dictionary(
                                     {{"fileSystemID", 9}, {"blockSize", 4096}, {"freeBlocks", 1000}}))
                        .ok());
    }
    std::vector<uint32_t> list(uint32_t selection, uint32_t room, CPListIDsRequest &request) {
        std::vector<uint32_t> buffer(room);
        request.selection = selection;
        request.keyOSVersionBound = selection & kListSelectKeyOSVersion ? kKeyOSVersionBound : 0;
        // count goes in as the room in the buffer and comes back as the number of identifiers
        // written, which is what the vector is cut to.
        request.count = room;
        // The buffer is local to this call, so a reused request gets a new pointer each time.
        request.buffer = buffer.data();
        EXPECT_EQ(volumeControl("/private/var", HFSIOC_CP_LIST_IDS, &request), 0);
        buffer.resize(request.count);
        return buffer;
    }
    testing_support::DeviceEnvironment env_;
};

TEST_F(ProtectedVolumeTest, ListingSelectsByClassAndKeyVersionAndContinues) {
    // Identifiers 10 to 12 are class 1, 13 to 15 class 2 and 16 to 18 class 3, so files[1] is 11
    // and files[4] is 14.
    auto files = protectedFilesOfClasses(10, 3, {1, 2, 3});
    files[1].keyVersion = kKeyOSVersionBound; // already rolled
    files[4].needsRewrap = true;
    ASSERT_TRUE(seedProtectedVolume(files).ok());

    CPListIDsRequest a;
    // The same request is used three times: room for one gives 10, the next call passes over the
    // rolled 11 and gives 12, and the third finds nothing left.
    EXPECT_EQ(list(kListSelectKeyOSVersion | kListClassA, 1, a), std::vector<uint32_t>{10});
    EXPECT_EQ(list(kListSelectKeyOSVersion | kListClassA, 5, a), std::vector<uint32_t>{12});
    EXPECT_TRUE(list(kListSelectKeyOSVersion | kListClassA, 5, a).empty());
    CPListIDsRequest rewrap;
    EXPECT_EQ(list(kListSelectRewrap | kListClassB, 5, rewrap), std::vector<uint32_t>{14});
    CPListIDsRequest empty;
    EXPECT_TRUE(list(kListSelectKeyOSVersion | kListClassC, 0, empty).empty());
}

TEST_F(ProtectedVolumeTest, AKeyRollStartsStepsAndEndsAtTheBound) {
    auto files = protectedFilesOfClasses(1, 1, {3});
    files[0].steps = 3;
    ASSERT_TRUE(seedProtectedVolume(files).ok());
    std::vector<int64_t> seen;
    // The hook refers to a local vector, so no roll may step after this test returns.
    setKeyRollStepHook([&](uint32_t, int64_t progress) { seen.push_back(progress); });

    auto opened = openByID(9, 1);
    ASSERT_EQ(opened.error, 0);
    EXPECT_EQ(openVolumeHandles(), 1u);
    KeyRollRequest r{};
    r[0] = 1;
    ASSERT_EQ(opened.handle->keyRoll(r), 0);
    uint32_t startNeeded = 0;
    std::memcpy(&startNeeded, r.data() + 12, 4);
    EXPECT_EQ(startNeeded, 1u);
    // Copied before r is turned into the start request, so the same bytes can be tried both before
    // and after the start.
    KeyRollRequest step = r;
    step[8] = 2;
    EXPECT_EQ(opened.handle->keyRoll(step), EINVAL) << "a step before the start";
    r[4] = 2;
    r[8] = 1;
    ASSERT_EQ(opened.handle->keyRoll(r), 0);
    int64_t progress = 0;
    // Three steps report 1, 2 and then -1 for done. The limit of 10 stops the test from hanging if
    // -1 does not come.
    for (int i = 0; i < 10 && progress != -1; ++i) {
        ASSERT_EQ(opened.handle->keyRoll(step), 0);
        std::memcpy(&progress, step.data() + 16, 8);
    }
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, -1}));
    EXPECT_EQ(protectedVolumeFile(1)->keyVersion, kKeyOSVersionBound);
    opened.handle.reset();
    EXPECT_EQ(openVolumeHandles(), 0u);
}

TEST_F(ProtectedVolumeTest, OpenByIDAnswersTheFilesErrors) {
    auto files = protectedFilesOfClasses(1, 4, {1});
    files[0].exists = false;
    files[1].directory = true;
    files[2].answerErrno = EPERM;
    ASSERT_TRUE(seedProtectedVolume(files).ok());
    EXPECT_EQ(openByID(9, 1).error, ENOENT);
    EXPECT_EQ(openByID(9, 2).error, EISDIR);
    EXPECT_EQ(openByID(9, 3).error, EPERM);
    EXPECT_EQ(openByID(9, 99).error, ENOENT);
    // The volume identifier must match the 9 in the figures; 8 is refused although file 4 exists.
    EXPECT_EQ(openByID(8, 4).error, ENXIO);
    // Skip 1 and count 1 let the first open through, fail the second and leave the third alone.
    ASSERT_TRUE(failVolumeCall(VolumeCall::OpenByID, EIO, 1, 1).ok());
    EXPECT_EQ(openByID(9, 4).error, 0);
    EXPECT_EQ(openByID(9, 4).error, EIO);
    EXPECT_EQ(openByID(9, 4).error, 0);
    // The handles opened above were temporaries, gone at the end of their statements.
    EXPECT_EQ(openVolumeHandles(), 0u);
}

TEST_F(ProtectedVolumeTest, FlagsRewrapAndAutomaticRoll) {
    auto files = protectedFilesOfClasses(1, 1, {2});
    files[0].needsRewrap = true;
    ASSERT_TRUE(seedProtectedVolume(files).ok());
    // Passing -1 asks for the flag and gets it back in v; passing 1 sets it.
    int32_t v = -1;
    ASSERT_EQ(volumeControl("/private/var", HFSIOC_OP_CPREWRAPPED, &v), 0);
    EXPECT_EQ(v, 0);
    v = 1;
    ASSERT_EQ(volumeControl("/private/var", HFSIOC_OP_CPREWRAPPED, &v), 0);
    v = -1;
    ASSERT_EQ(volumeControl("/private/var", HFSIOC_OP_CPREWRAPPED, &v), 0);
    EXPECT_EQ(v, 1);
    v = 1;
    ASSERT_EQ(volumeControl("/private/var", HFSIOC_OP_CPTRIM, &v), 0);
    auto set = autoRollSetRequest();
    ASSERT_EQ(volumeControl("/private/var", HFSIOC_SET_KEY_AUTO_ROLL, set.data()), 0);
    // 7 is all three flags, 1 + 2 + 4. Clearing the automatic roll leaves 3, so that flag is the
    // 4.
    EXPECT_EQ(protectedVolumeFlags(), 7u);
    auto clear = autoRollClearRequest();
    ASSERT_EQ(volumeControl("/private/var", HFSIOC_SET_KEY_AUTO_ROLL, clear.data()), 0);
    EXPECT_EQ(protectedVolumeFlags(), 3u);
    uint32_t id = 1;
    ASSERT_EQ(volumeControl("/private/var", HFSIOC_OP_CPFORCEREWRAP, &id), 0);
    EXPECT_FALSE(protectedVolumeFile(1)->needsRewrap);
    EXPECT_EQ(volumeControl("/private/other", HFSIOC_OP_CPREWRAPPED, &v), EINVAL);
}

TEST_F(ProtectedVolumeTest, TheEraseFileTakesTheModelledFreeSpace) {
    ASSERT_TRUE(platform::files::createFolder("/var/db/trevad").ok());
    EXPECT_EQ(*freeSpaceBytes(), 4096u * 1000);
    auto file = EraseFile::open("/var/db/trevad");
    ASSERT_TRUE(file.ok()) << file.error().description();
    std::vector<uint8_t> zeros(4096 * 600);
    EXPECT_EQ((*file)->write(zeros.data(), zeros.size()), 0);
    EXPECT_EQ(*freeSpaceBytes(), 4096u * 400);
    // 600 of the 1000 blocks are taken, so another 600 do not fit in the remaining 400.
    EXPECT_EQ((*file)->write(zeros.data(), zeros.size()), ENOSPC);
    // The arrow reaches the pointer inside the Result, so this destroys the erase file and gives
    // its space back.
    file->reset();
    EXPECT_EQ(*freeSpaceBytes(), 4096u * 1000);
    EXPECT_TRUE(platform::files::listFolder("/var/db/trevad")->empty()) << "the erase file has no name";
}

} // namespace
