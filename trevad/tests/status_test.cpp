// The status word and record: the marks as a table of word before and after, the file made,
// written, refused and set aside, and the completion test.
#include "fixture.h"

#include <TrevadShared/paths.h>
#include <TrevadShared/status_store.h>

#include <foundation/files.h>
#include <foundation/plist.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace trevad;
using platform::Value;

// Tests two layers apart. applyMark() and the dictionary conversions run on plain TrevadStatus
// values in memory, while tests that build a StatusStore call load() and then look at the store,
// the disk or both. fileDictionary() reads the file back without going through the store, so a
// change held only in memory cannot pass for a written one. Device paths go to platform::files as
// they are, but a direct stat() needs env_.root().hostPath().
class StatusTest : public TrevadFixture {
protected:
    // A missing file and one that does not parse both come back as an empty Value, so callers must
    // check isDictionary() before they dereference asDictionary().
    Value fileDictionary() {
        auto bytes = platform::files::readFile(kStatusFile);
        if (!bytes.ok())
            return Value();
        return platform::plist::readValue(*bytes).valueOr(Value());
    }
};

// One row applies one mark to a word. The whole resulting word is compared, so a stray bit fails
// as surely as a missing one. `write` is whether the effect asks for the record to be saved, and a
// null `metric` means that none is reported.
struct MarkCase {
    Mark mark;
    uint64_t before;
    uint64_t after;
    bool write;
    const char *metric;
};

TEST_F(StatusTest, MarksChangeOnlyTheirBits) {
    // Marks with two rows depend on bits already set. ClassKeysRolled swaps bit 16 for 18 and also
    // sets 44 and 57, but with 44 already set it leaves 57 alone. MigratedContentFinished swaps
    // bit 49 for 50 and sets 32, but with 50 already set the word stays as it was and a write is
    // still asked for. VolumeRewrapped is the one row that asks for no write.
    // PairingKeysInProgress keeps bit 24 and adds 25, whereas DeadlineChosen replaces bit 20 with
    // 21.
    const MarkCase cases[] = {
        {Mark::KeychainRolled, 0x0100000000000000, 0x0400000000000000, true, nullptr},
        {Mark::ClassKeysRolled, 0x0000000000010000, 0x0200100000040000, true, nullptr},
        {Mark::ClassKeysRolled, 0x0000100000010000, 0x0000100000040000, true, nullptr},
        {Mark::GenerationCreated, 0x0000000000010000, 0x0000000000030000, true, nullptr},
        {Mark::GenerationStarted, 0, 0x0200100000000000, true, nullptr},
        {Mark::VolumeRewrapped, 0x0000000000090000, 0x00000000000c0000, false, nullptr},
        {Mark::FileKeyStageFinished, 0x0000000820000040, 0x0004400140000000, true,
         "com.corvane.trevad.fsroll"},
        {Mark::FirstFileKeyPassFinished, 0x0000100020000000, 0x0001100140000020, true, nullptr},
        {Mark::FirstFileKeyPassFinished, 0x0004000020000000, 0x0004000040000000, true, nullptr},
        {Mark::MigratedContentFinished, 0x0002000000000000, 0x0004000100000000, true, nullptr},
        {Mark::MigratedContentFinished, 0x0006000000000000, 0x0006000000000000, true, nullptr},
        {Mark::RewrapContentFinished, 0x0000300000000000, 0x0000400000000000, true, nullptr},
        {Mark::RunCompleted, 0x2, 0x1, true, nullptr},
        {Mark::EraseStarted, 0, 0x0000000300000000, true, nullptr},
        {Mark::EraseDone, 0x0000000300000000, 0x0000000400000000, true, "com.corvane.trevad.fserase"},
        {Mark::CertificatesNotApplicable, 0x0000011000100000, 0x00000cc000c00000, true, nullptr},
        {Mark::DeadlineChosen, 0x0000000000100000, 0x0000000000200000, true, nullptr},
        {Mark::DeviceCertificateRolled, 0x0000000000200000, 0x0000000000400000, true, nullptr},
        {Mark::MessagingCertificateRolled, 0x0000002000000000, 0x0000004000000000, true,
         "com.corvane.trevad.idsroll"},
        {Mark::MessagingCertificateRequested, 0x0000001000000000, 0x0000002000000000, true, nullptr},
        {Mark::PairingKeysRolled, 0x0000000003000000, 0x0000000004000000, true,
         "com.corvane.trevad.pairroll"},
        {Mark::PairingKeysInProgress, 0x0000000001000000, 0x0000000003000000, true, nullptr},
        {Mark::AccountCertificatesStarted, 0x0000010000000000, 0x0000020000000000, true, nullptr},
        {Mark::AccountCertificatesRenewed, 0x0000020000000000, 0x0000040000000000, true,
         "com.corvane.trevad.corvaneidroll"},
    };
    for (const auto &c : cases) {
        // A new status for each row keeps the rows independent, so their order in the table does
        // not matter.
        TrevadStatus s;
        s.word = c.before;
        MarkEffect effect = applyMark(s, c.mark);
        EXPECT_EQ(s.word, c.after) << "mark " << static_cast<int>(c.mark) << std::hex << " from 0x"
                                   << c.before;
        EXPECT_EQ(effect.write, c.write) << static_cast<int>(c.mark);
        // Null is turned into an empty string on both sides, so a row without a metric matches an
        // effect without one.
        EXPECT_STREQ(effect.metric ? effect.metric : "", c.metric ? c.metric : "")
            << static_cast<int>(c.mark);
    }
}

TEST_F(StatusTest, RecordMarksCountFiles) {
    TrevadStatus s;
    // The values are positional, so reordering the record's fields would change what this test
    // sets up. Finishing a chunk of 4 files moves them from pending to rolled: 2 + 4 = 6 rolled, 8
    // - 4 = 4 pending, and the chunks left go from 3 to 2.
    s.records[kTypeB] = {10, 0, 2, 8, 0, 3, 0};
    applyMark(s, Mark::ChunkFinished, kTypeB, 4);
    EXPECT_EQ(s.records[kTypeB].NumRolled, 6u);
    EXPECT_EQ(s.records[kTypeB].NumPending, 4u);
    EXPECT_EQ(s.records[kTypeB].NumChunks, 2u);
    // The call inside the expectation does the work that the next line checks: a failed file is
    // counted in memory without asking for a write.
    EXPECT_FALSE(applyMark(s, Mark::FileFailed, kTypeB).write);
    EXPECT_EQ(s.records[kTypeB].NumFailed, 1u);
    // Forcing a type complete makes finished() true although 4 files were still pending a moment
    // ago, and it drops the remaining chunks.
    applyMark(s, Mark::TypeForcedComplete, kTypeB);
    EXPECT_TRUE(s.records[kTypeB].finished());
    EXPECT_EQ(s.records[kTypeB].NumChunks, 0u);
}

TEST_F(StatusTest, NoFileMakesAFreshOneOf71Keys) {
    StatusStore store;
    EXPECT_FALSE(StatusStore::exists());
    // Loading is what creates the file; constructing the store above left none behind.
    store.load();
    ASSERT_TRUE(StatusStore::exists());
    Value d = fileDictionary();
    ASSERT_TRUE(d.isDictionary());
    EXPECT_EQ(d.asDictionary()->size(), 71u);
    EXPECT_EQ(d["TrevaDStatus"].asUInt64(), kInitialStatusWord);
    EXPECT_EQ(d["TrevaDControl"].asUInt64(), 11u);
    EXPECT_EQ(d["TrevaD_RWB_NumPending"].asUInt64(), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(env_.root().hostPath(kTrevadFolder).c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and leaves the permissions: the folder and
    // the file are open to their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(env_.root().hostPath(kStatusFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StatusTest, AWriteNeverRecreatesTheFileButKeepsTheChange) {
    StatusStore store;
    store.load();
    // The file goes after load(), so the store still holds a valid word when the mark tries to
    // write.
    ASSERT_TRUE(platform::files::removeItem(kStatusFile).ok());
    store.mark(Mark::RunCompleted);
    EXPECT_FALSE(platform::files::exists(kStatusFile));
    // RunCompleted sets bit 0 in the store's own word even though nothing could be saved.
    EXPECT_TRUE(bit(store.word(), 0));
    EXPECT_TRUE(logged("IN STATUS WRITE, dict NULL"));
}

TEST_F(StatusTest, ANonDictionaryFileIsSetAsideAndWrongTypesReadZero) {
    ASSERT_TRUE(platform::files::createFolder(kTrevadFolder).ok());
    ASSERT_TRUE(platform::files::writeAtomically(kStatusFile, std::string_view("not a plist"), 0600).ok());
    StatusStore store;
    store.load();
    EXPECT_TRUE(platform::files::exists("/var/db/trevad/statusfile.bad"));
    EXPECT_EQ(store.word(), kInitialStatusWord);

    // A string, a negative number and a fraction each read as 0 instead of failing the whole
    // record, and the valid 7 beside them is still taken.
    TrevadStatus s = statusFromDictionary(Value::dictionary({{"TrevaDStatus", "0x5"},
                                                             {"TrevaDTotalFiles", -4},
                                                             {"TrevaD_A_NumRolled", 7},
                                                             {"TrevaDVersion", 1.5}}));
    EXPECT_EQ(s.word, 0u);
    EXPECT_EQ(s.totalFiles, 0u);
    EXPECT_EQ(s.version, 0u);
    EXPECT_EQ(s.records[kTypeA].NumRolled, 7u);
    // All ones would be -1 as a signed number, and negatives read as 0 above, so this round trip
    // fails if the word is ever carried as signed.
    TrevadStatus big;
    big.word = ~0ULL;
    EXPECT_EQ(statusFromDictionary(statusDictionary(big)).word, ~0ULL) << "unsigned 64-bit exact";
}

TEST_F(StatusTest, ALinkedStatusFileIsUnreadable) {
    ASSERT_TRUE(platform::files::createFolder(kTrevadFolder).ok());
    // The link's target is a well-formed record, so only the link itself can be the reason for
    // refusing it.
    ASSERT_TRUE(platform::files::writeAtomically(
                    "/elsewhere.plist",
                    *platform::plist::write(statusDictionary(freshStatus()), platform::plist::Format::Binary))
                    .ok());
    // The link is named by its device path but its target by the host path, so that following it
    // would really reach the record.
    ASSERT_TRUE(
        platform::files::createSymbolicLink(kStatusFile, env_.root().hostPath("/elsewhere.plist")).ok());
    EXPECT_FALSE(StatusStore::exists());
}

TEST_F(StatusTest, CompletionNeedsEveryDoneBit) {
    EXPECT_TRUE(runComplete(kCompletionMask));
    // Bit 26 is the one PairingKeysRolled sets in the table above; lacking it alone keeps the run
    // incomplete.
    EXPECT_FALSE(runComplete(kCompletionMask & ~(1ULL << 26)));
    // Both words are complete; the not-applicable bits only change which metric is reported.
    EXPECT_STREQ(completionMetric(kCompletionMask | kNotApplicableMask), "com.corvane.trevad.noroll");
    EXPECT_STREQ(completionMetric(kCompletionMask), "com.corvane.trevad.rolldone");
}

} // namespace
