// File keys: collection into chunk files of the model volume's listings, and the roll of the chunks
// with the outcomes a file can have (rolled, gone, a folder, no space, locked, failing).
#include "fixture.h"

#include <TrevadShared/chunks.h>
#include <TrevadShared/collection.h>
#include <TrevadShared/file_roll.h>
#include <TrevadShared/paths.h>

#include <datavolume/protected_volume_testing.h>
#include <datavolume/testing.h>

#include <foundation/files.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace trevad;
using namespace datavolume::testkit;

// Seeds a modelled volume with files of classes 1 to 3, gets their identifiers into chunk files
// either by the mount-time collection or by planting one, then rolls the chunks and compares the
// records with the folders. Collection must come before rolling, since the roll takes its files
// from the chunks and its counts from the records. The context says whether the device is locked
// and powered, which decides the types that may roll. A chunk goes away when it is finished and
// stays when its files have to be tried again.
class FileKeysTest : public TrevadFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(writeFigures(platform::Value::dictionary(
                                     {{"fileSystemID", 9}, {"blockSize", 4096}, {"freeBlocks", 1}}))
                        .ok());
        store_.load();
        // The same number as the fileSystemID in the figures above.
        context_.volumeID = 9;
        context_.lockState = 0;
        context_.unlockedSinceBoot = 1;
        context_.externalPower = true;
    }
    // The flag is global, so a test that sets it would otherwise let later tests roll on a locked
    // device.
    void TearDown() override { isMigratorRun = false; }
    // A folder that cannot be listed counts as 0, so a result of 0 does not tell an empty folder
    // from a missing one.
    size_t chunksIn(const char *folder) {
        auto names = platform::files::listFolder(std::string(kTrevadFolder) + "/" + folder);
        return names.ok() ? names->size() : 0;
    }
    // A file-key record of `type` over the identifiers given, in one chunk file "0".
    void plantChunk(int type, const std::vector<uint32_t> &ids, uint64_t total) {
        auto top = openTrevadFolder(true);
        ASSERT_TRUE(top.ok());
        auto folder = openPrivateSubfolder(*top, chunkFolderName(type), true);
        ASSERT_TRUE(folder.ok());
        ChunkWriter writer(*folder);
        ASSERT_TRUE(writer.writeBatch(ids.data(), ids.size(), true) || ids.size() < kChunkIdentifiers);
        // A list shorter than a chunk is written straight to file "0" as raw 4-byte identifiers:
        // three of them make 12 bytes. The writer's result above matters only for a full chunk.
        if (ids.size() < kChunkIdentifiers) {
            int fd = ::openat(*folder, "0", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_EQ(::write(fd, ids.data(), ids.size() * 4), static_cast<ssize_t>(ids.size() * 4));
            ::close(fd);
        }
        ::close(*folder);
        ::close(*top);
        // The record says that nothing is rolled, that the whole total is left and that there is
        // one chunk. The total is given apart from the identifiers because a chunk may also hold
        // an end marker, which is no file.
        store_.update([&](TrevadStatus &s) {
            s.records[type] = {total, 0, 0, total, 0, 1, 0};
            s.totalFiles += total;
            setBit(s.word, 29);
        });
    }
    StatusStore store_;
    TrevadContext context_{store_};
};

TEST_F(FileKeysTest, CollectionSpreadsBatchesOverChunks) {
    struct Case {
        uint32_t files;
        uint64_t chunks;
        const char *batches;
    };
    // A batch is 262,144 identifiers and a chunk 1,024. 600,000 leaves 600,000 - 2 x 262,144 =
    // 75,712 for the third batch, so 512 chunks and then 74 more, 586 in all. Exactly one full
    // batch gives 256 chunks and no extra one, while a short batch of 1,024 ends with an
    // additional empty chunk.
    for (const Case &c : {Case{600000, 586, "(1)batch:3, count:75712, total:600000"}, Case{262144, 256, ""},
                          Case{1024, 2, "(1)batch:1, count:1024, total:1024"}}) {
        ASSERT_TRUE(seedProtectedVolume(protectedFilesOfClasses(1, c.files, {1})).ok());
        ASSERT_TRUE(mountTimeCollection(store_).ok());
        const auto s = store_.snapshot();
        EXPECT_EQ(s.records[kTypeA].TotalFile, c.files);
        EXPECT_EQ(s.records[kTypeA].NumChunks, c.chunks) << c.files;
        // The cases shrink from 586 to 256 to 2 chunks in the same folder, so chunks left from an
        // earlier collection would show here.
        EXPECT_EQ(chunksIn("A_chunks"), c.chunks);
        EXPECT_EQ(s.totalFiles, c.files);
        EXPECT_TRUE(logged(c.batches)) << c.batches;
        EXPECT_FALSE(bit(s.word, 5));
        // Bit 5 asks for a collection and bit 6 says it is done; bit 29 makes the file keys ready
        // to roll.
        EXPECT_TRUE(bit(s.word, 6) && bit(s.word, 29));
        // Asks for a collection again and clears the counts, which would otherwise carry over into
        // the next case.
        store_.update([](TrevadStatus &st) { st = freshStatus(); });
    }
    // The last of 1,024: one full chunk, one empty; rolling removes both as finished.
    EXPECT_EQ(protectedVolumeFlags() & uint32_t(datavolume::VolumeFlag::AutomaticKeyRoll), 4u);
}

TEST_F(FileKeysTest, NothingToCollectCompletesTheFileKeyStages) {
    ASSERT_TRUE(seedProtectedVolume({}).ok());
    ASSERT_TRUE(mountTimeCollection(store_).ok());
    const uint64_t w = store_.word();
    // 0xC is the two upper bits of a four-bit field. For the field at 32 these are bits 34 and 35,
    // so the erase counts as done too when there was no file to roll.
    for (int field : {28, 32, 44, 48, 52, 56})
        EXPECT_EQ((w >> field) & 0xF, 0xCu) << field;
    EXPECT_EQ((w >> 16) & 0xF, 4u) << "the volume is rewrapped";
    EXPECT_EQ(protectedVolumeFlags() & 1u, 1u);
}

TEST_F(FileKeysTest, AListingFailureEndsTheRunButEintrIsRetried) {
    ASSERT_TRUE(seedProtectedVolume(protectedFilesOfClasses(1, 10)).ok());
    // Two interrupted listings in a row must not lose or repeat a file: 10 files in each of three
    // classes give 30.
    ASSERT_TRUE(failVolumeCall(datavolume::VolumeCall::ListIDs, EINTR, 2).ok());
    ASSERT_TRUE(mountTimeCollection(store_).ok());
    EXPECT_EQ(store_.snapshot().totalFiles, 30u);
    // The first run cleared bit 5; without a fresh status the second would have nothing to
    // collect.
    store_.update([](TrevadStatus &st) { st = freshStatus(); });
    ASSERT_TRUE(failVolumeCall(datavolume::VolumeCall::ListIDs, EIO, 1, 1).ok());
    EXPECT_FALSE(mountTimeCollection(store_).ok());
    EXPECT_TRUE(bit(store_.word(), 5)) << "collected again at the next boot";
}

TEST_F(FileKeysTest, ARollCountsGoneFilesAndFoldersAndRemovesFinishedChunks) {
    auto files = protectedFilesOfClasses(1, 1024, {1});
    // Identifiers start at 1, so index 3 is file 4, the one named in the log line below, and index
    // 4 is file 5.
    files[3].exists = false;
    files[4].directory = true;
    ASSERT_TRUE(seedProtectedVolume(files).ok());
    ASSERT_TRUE(mountTimeCollection(store_).ok());
    ASSERT_EQ(chunksIn("A_chunks"), 2u);
    Roll_File_keys(context_);
    const auto s = store_.snapshot();
    // The missing file and the folder are counted as rolled. Otherwise the count would stop at
    // 1,022 and the type could never finish.
    EXPECT_EQ(s.records[kTypeA].NumRolled, 1024u);
    EXPECT_EQ(s.records[kTypeA].NumChunks, 0u);
    EXPECT_EQ(chunksIn("A_chunks"), 0u);
    EXPECT_EQ(s.filesRolled, 1024u);
    EXPECT_EQ(protectedVolumeFile(1)->keyVersion, datavolume::kKeyOSVersionBound);
    EXPECT_TRUE(bit(s.word, 30)) << "the first pass finished";
    EXPECT_TRUE(logged("roll_afile 4 nonexisting"));
}

TEST_F(FileKeysTest, AChunkStartingWithTheEndMarkerFinishesEmpty) {
    ASSERT_TRUE(seedProtectedVolume(protectedFilesOfClasses(1, 2, {3})).ok());
    // The marker comes first, so identifiers 1 and 2 behind it are not read. The chunk is removed
    // with a count of 0 and file 1 is never asked to roll.
    plantChunk(kTypeC, {kChunkEnd, 1, 2}, 2);
    rollTypes(context_, kTypeC, kTypeC, false);
    EXPECT_EQ(chunksIn("C_chunks"), 0u);
    EXPECT_TRUE(logged("Chunk removed: succcount: 0"));
    EXPECT_EQ(protectedVolumeFile(1)->keyRollCalls, 0u);
}

TEST_F(FileKeysTest, NoSpaceSuspendsTheTypeAndKeepsTheChunk) {
    ASSERT_TRUE(seedProtectedVolume(protectedFilesOfClasses(1, 3, {2})).ok());
    plantChunk(kTypeB, {1, 2, 3}, 3);
    // One key roll fails for lack of space. That suspends the type with reason 3 and keeps the
    // chunk, so its files can be tried once there is room.
    ASSERT_TRUE(failVolumeCall(datavolume::VolumeCall::KeyRoll, ENOSPC, 1, 2).ok());
    rollTypes(context_, kTypeB, kTypeB, false);
    const auto r = store_.snapshot().records[kTypeB];
    EXPECT_EQ(r.SUSPReason, 3u);
    EXPECT_EQ(r.NumRolled, 0u);
    EXPECT_EQ(chunksIn("B_chunks"), 1u);
    EXPECT_EQ(openVolumeHandles(), 0u);
}

TEST_F(FileKeysTest, LockedDeviceSkipsAAndBButCRollsOnPower) {
    ASSERT_TRUE(seedProtectedVolume(protectedFilesOfClasses(1, 2)).ok());
    ASSERT_TRUE(mountTimeCollection(store_).ok());
    context_.lockState = 1;
    Roll_File_keys(context_);
    auto s = store_.snapshot();
    EXPECT_EQ(s.records[kTypeA].NumRolled, 0u);
    EXPECT_EQ(s.records[kTypeB].NumRolled, 0u);
    EXPECT_EQ(s.records[kTypeC].NumRolled, 2u);
    // Type A is passed over before its roll logs anything.
    EXPECT_FALSE(logged("(Type:1-Class 1)"));

    // A migration rolls A and B on the locked device and signals after B.
    isMigratorRun = true;
    // The device is still locked; the migration flag is the one thing that changed.
    Roll_File_keys(context_);
    // The snapshot is a copy and must be taken again to see the second roll.
    s = store_.snapshot();
    EXPECT_EQ(s.records[kTypeA].NumRolled, 2u);
    EXPECT_EQ(s.records[kTypeB].NumRolled, 2u);
    // A wait of zero succeeds only if the signal was already given during the roll.
    EXPECT_TRUE(migrationSemaphore().wait(platform::Duration::zero()));
    EXPECT_TRUE(logged("migrationSemaphore Signal at class B end"));
}

TEST_F(FileKeysTest, NoPowerSuspendsClassC) {
    ASSERT_TRUE(seedProtectedVolume(protectedFilesOfClasses(1, 2, {3})).ok());
    ASSERT_TRUE(mountTimeCollection(store_).ok());
    context_.externalPower = false;
    Roll_File_keys(context_);
    // Reason 2 stands for missing power, as against 3 for missing space. The two files remain in
    // their one chunk.
    EXPECT_EQ(store_.snapshot().records[kTypeC].SUSPReason, 2u);
    EXPECT_EQ(chunksIn("C_chunks"), 1u);
}

TEST_F(FileKeysTest, ATypeWithoutChunksIsForcedComplete) {
    store_.update([](TrevadStatus &s) {
        // Five files, two rolled, three left and no chunk to find those three in. They are added
        // as if rolled, or the type would stay open for good; the overall count goes from 2 to 5
        // with them.
        s.records[kTypeA] = {5, 0, 2, 3, 0, 0, 0};
        s.filesRolled = 2;
    });
    rollTypes(context_, kTypeA, kTypeA, false);
    const auto s = store_.snapshot();
    EXPECT_TRUE(s.records[kTypeA].finished());
    EXPECT_EQ(s.filesRolled, 5u);
    EXPECT_TRUE(logged("updating count by 3 for class:1"));
}

TEST_F(FileKeysTest, FailingFilesKeepTheirChunkAndReturnTheirHandles) {
    // 1,000 files fit into one chunk of 1,024, so a single file stands for the whole type.
    auto files = protectedFilesOfClasses(1, 1000, {3});
    ASSERT_TRUE(seedProtectedVolume(files).ok());
    std::vector<uint32_t> ids;
    for (const auto &f : files)
        ids.push_back(f.fileID);
    plantChunk(kTypeC, ids, 1000);
    // One failure for each file. The first roll uses them up, so the second succeeds without any
    // reset.
    ASSERT_TRUE(failVolumeCall(datavolume::VolumeCall::KeyRoll, EIO, 1000).ok());
    rollTypes(context_, kTypeC, kTypeC, false);
    const auto r = store_.snapshot().records[kTypeC];
    EXPECT_EQ(r.NumFailed, 1000u);
    EXPECT_EQ(r.NumRolled, 0u);
    EXPECT_EQ(chunksIn("C_chunks"), 1u) << "a chunk with failures stays";
    EXPECT_EQ(openVolumeHandles(), 0u);
    rollTypes(context_, kTypeC, kTypeC, false);
    EXPECT_EQ(store_.snapshot().records[kTypeC].NumRolled, 1000u);
}

TEST_F(FileKeysTest, RewrapContentIsRewrappedNotRolled) {
    auto files = protectedFilesOfClasses(1, 3, {2});
    for (auto &f : files) {
        // The key is already at the version a roll would bring it to, so only the rewrap is left
        // to do.
        f.keyVersion = datavolume::kKeyOSVersionBound;
        f.needsRewrap = true;
    }
    ASSERT_TRUE(seedProtectedVolume(files).ok());
    // Builds a device whose first roll is over: bit 5 asks for a collection, and the value 4 in
    // bits 28 to 30 sets bit 30. The rewrap then moves from bit 44 to 45 with the collection and
    // to 46 when it is done.
    store_.update([](TrevadStatus &s) {
        s.word = 0;
        setBit(s.word, 5);
        setBit(s.word, 44);
        setBits(s.word, 28, 30, 4);
    });
    ASSERT_TRUE(mountTimeCollection(store_).ok());
    ASSERT_TRUE(bit(store_.word(), 45));
    Roll_File_keys(context_);
    EXPECT_FALSE(protectedVolumeFile(2)->needsRewrap);
    EXPECT_EQ(protectedVolumeFile(2)->rewrapCalls, 1u);
    EXPECT_TRUE(bit(store_.word(), 46));
}

} // namespace
