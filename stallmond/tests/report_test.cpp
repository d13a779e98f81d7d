// Spool files and their conversion: sets written and read back, a file cut at every offset, a
// name clash, a failed priority list, reports in a folder that cannot take them; the describer's
// text for the records' edge cases; foreground rules; the global images with their slide.
#include "fixture.h"

#include <kernel/snapshot_format.h>

#include <testing/hang_report.h>

#include <sys/stat.h>

namespace stallmond_tests {

namespace {

// Drives the spool path end to end inside the test process: a SpoolWriter appends block sets to a
// ".part" file, finish gives it its final name, and emitFrostframe or convertSpoolFolder turns
// each complete set into a numbered ".ips" report. The tests share the fixture's device root and
// one set of header strings, and look at the files between those steps. A writer has to be
// finished before its file is read or converted. The describer is tested apart from the files, on
// snapshots put together record by record, and the last test runs the same conversion through the
// command-line tool.
class SpoolTest : public DaemonTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(env_.root().hostPath("/var/spool/stallmond"));
        headers_ = stallmond::buildHeaderStrings();
    }
    // The name is appended to kSpoolFolder with nothing between, so that constant has to end in a
    // slash.
    std::string spoolBytes(const std::string &name) {
        return read(std::string(stallmond::kSpoolFolder) + name);
    }
    stallmond::HeaderStrings headers_;
};

TEST_F(SpoolTest, SetsShareAnIncidentAndAFileCutAnywhereGivesItsCompleteSets) {
    stallmond::SpoolWriter writer;
    // One writer takes all three sets under the same name, so they land in one file; the numbered
    // reason lets the checks below tell the sets apart and prove their order.
    for (uint64_t set = 0; set < 3; ++set)
        writer.writeSet("stacks+a-hang-x.arhang", set, headers_, false, "reason " + std::to_string(set), {});
    ASSERT_TRUE(writer.finish());
    std::string bytes = spoolBytes("stacks+a-hang-x.arhang");
    ASSERT_GT(bytes.size(), 4096u);
    std::string damage;
    // The block sets start after a 4096-byte file header, so the offset is added to the pointer
    // and taken off the length alike.
    auto sets = stallmond::readBlockSets(reinterpret_cast<const uint8_t *>(bytes.data()) + 4096,
                                         bytes.size() - 4096, &damage);
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(damage, "");
    for (size_t n = 0; n < 3; ++n) {
        EXPECT_EQ(sets[n].snapshot, sampleSnapshot());
        EXPECT_EQ(sets[n].priorityList.size(), 24u);
        EXPECT_NE(sets[n].strings.find("Reason:              reason " + std::to_string(n) + "\n"),
                  std::string::npos);
        // The incident belongs to the writer and not to the set, so all three sets must carry the
        // same one.
        EXPECT_NE(sets[n].strings.find("Incident Identifier: " + writer.incident() + "\n"),
                  std::string::npos);
    }
    // Where each set ends: the file holds exactly that many complete sets at every cut.
    std::vector<size_t> ends;
    // Walks the blocks by their own lengths, independently of readBlockSets. The length is the
    // second 32-bit word of a block and includes the 8-byte block header, so adding it to the
    // block's start gives the next block; a set is three blocks.
    size_t position = 4096;
    while (position < bytes.size()) {
        uint32_t length;
        for (int block = 0; block < 3; ++block) {
            std::memcpy(&length, bytes.data() + position + 4, 4);
            position += length;
        }
        ends.push_back(position);
    }
    ASSERT_EQ(ends.size(), 3u);
    // The upper bound is included, so the cuts run from an empty file to the whole one.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        // A set counts once its last byte is inside the cut: a cut at ends[1] - 1 gives 1 set, a
        // cut at exactly ends[1] gives 2.
        size_t complete =
            static_cast<size_t>(std::count_if(ends.begin(), ends.end(), [&](size_t e) { return e <= cut; }));
        env_.root().writeFile("/var/spool/stallmond/cut.arhang", std::string_view(bytes).substr(0, cut));
        auto written = stallmond::emitFrostframe("/var/spool/stallmond/cut.arhang");
        ASSERT_EQ(written.size(), complete) << "cut at " << cut;
        // Every cut uses the same file name and so the same report names; since conversion skips a
        // report that already exists, reports left here would disturb the next cut.
        for (const auto &report : written)
            std::filesystem::remove(env_.root().hostPath(report));
        // emitFrostframe leaves its input in place even after success; removing converted files is
        // left to convertSpoolFolder, as the tests below show.
        ASSERT_TRUE(files("/var/spool/stallmond").size() == 1) << "cut at " << cut; // only the original
    }
}

TEST_F(SpoolTest, ATakenNameGetsASuffixAndAFailedListStillWritesItsBlock) {
    env_.root().writeFile("/var/spool/stallmond/stacks+a-hang-x.arhang", "older");
    // Makes the priority list request fail with EPERM for the set written next.
    kernel::testkit::scriptMemoryStatus(kernel::testkit::MemoryStatusScript{{}, 0, EPERM});
    stallmond::SpoolWriter writer;
    writer.writeSet("stacks+a-hang-x.arhang", 0, headers_, true, "launch", {});
    // The free name is settled by the first writeSet, before finish, and the suffix goes in front
    // of the extension so that the file still ends in ".arhang" once ".part" is dropped.
    EXPECT_EQ(writer.partPath(), "/var/spool/stallmond/stacks+a-hang-x_2.arhang.part");
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(read("/var/spool/stallmond/stacks+a-hang-x.arhang"), "older");
    std::string bytes = spoolBytes("stacks+a-hang-x_2.arhang");
    // The list's block starts after the file header, the snapshot's bytes and 16 more bytes; a
    // change to the block layout moves this offset.
    size_t list = 4096 + 8 + sampleSnapshot().size() + 8;
    uint32_t block[2];
    std::memcpy(block, bytes.data() + list, 8);
    EXPECT_EQ(block[0], 402u);
    // A length of 8 is the block header alone: the failed list becomes an empty block, so the set
    // keeps its three blocks and stays readable.
    EXPECT_EQ(block[1], 8u);
    struct stat st {};
    ASSERT_EQ(::stat(env_.root().hostPath("/var/spool/stallmond/stacks+a-hang-x_2.arhang").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode; what is left must be read and write for the
    // owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The snapshot refusing a small buffer abandons the set.
    source_->needSpace(8 << 20);
    stallmond::SpoolWriter second;
    second.writeSet("stacks+b-hang-x.arhang", 0, headers_, false, "r", {});
    // The abandoned set was the only one, so finish has no file to deliver and answers false.
    EXPECT_FALSE(second.finish());
    EXPECT_TRUE(env_.log().contains("Failed to capture frostframe: No space left on device"));
}

TEST_F(SpoolTest, AReportFolderThatTakesNothingKeepsTheSpoolFileForTheNextConversion) {
    stallmond::SpoolWriter writer;
    // Two sets make two reports, "-0.ips" and "-1.ips"; the second half needs both, one already
    // there and one still to write.
    writer.writeSet("stacks+a-hang-x.arhang", 0, headers_, false, "r", {});
    writer.writeSet("stacks+a-hang-x.arhang", 1, headers_, false, "r", {});
    ASSERT_TRUE(writer.finish());
    // A report folder that cannot be made takes nothing: the spool file stays.
    env_.root().writeFile("/Library/Logs/Faultledger", "not a folder");
    EXPECT_TRUE(stallmond::emitFrostframe("/var/spool/stallmond/stacks+a-hang-x.arhang").empty());
    EXPECT_EQ(files("/var/spool/stallmond"), std::vector<std::string>{"stacks+a-hang-x.arhang"});
    // The next conversion skips a report already there.
    std::filesystem::remove(env_.root().hostPath("/Library/Logs/Faultledger"));
    env_.root().writeFile("/Library/Logs/Faultledger/stacks+a-hang-x-0.ips", "earlier");
    stallmond::convertSpoolFolder();
    // Set 0 was skipped and set 1 written, and the spool file still goes: a report that already
    // exists counts as done and does not hold the file back.
    EXPECT_TRUE(files("/var/spool/stallmond").empty());
    EXPECT_EQ(read("/Library/Logs/Faultledger/stacks+a-hang-x-0.ips"), "earlier");
    std::string report = read("/Library/Logs/Faultledger/stacks+a-hang-x-1.ips");
    EXPECT_EQ(testing_support::checkHangReport(report, "stacks+a-hang-x-1.ips"), "");
}

TEST_F(SpoolTest, LeftoversOfAKilledRunBecomeSpoolFilesAgain) {
    env_.root().writeFile("/var/spool/stallmond/stacks+a-hang-x.arhang.part", "p");
    env_.root().writeFile("/var/spool/stallmond/stacks+b-hang-x.arhang.processing", "q");
    // Lacks ".arhang" before the suffix, so recovery must leave it under its own name, and the
    // conversion below must pass it over.
    env_.root().writeFile("/var/spool/stallmond/other.part", "r");
    stallmond::recoverLeftovers();
    EXPECT_EQ(files("/var/spool/stallmond"),
              (std::vector<std::string>{"other.part", "stacks+a-hang-x.arhang", "stacks+b-hang-x.arhang"}));
    // Bad magic: no report, and the file goes.
    stallmond::convertSpoolFolder();
    EXPECT_EQ(files("/var/spool/stallmond"), std::vector<std::string>{"other.part"});
    EXPECT_TRUE(files("/Library/Logs/Faultledger").empty());
}

TEST_F(SpoolTest, NamesOfManyProcessesAreCutAndSlashesReplaced) {
    std::vector<std::string> names(40, "LongishName");
    names[0] = "a/b";
    std::string list = stallmond::listForFileName(names);
    EXPECT_EQ(list.substr(0, 16), "+a_b+LongishName");
    EXPECT_LE(list.size(), 200u + 10);
    // "+a_b" takes 4 characters and each "+LongishName" 12, so 17 names make 4 + 16 * 12 = 196;
    // one more would give 208, past 200. The 23 names left are counted in a tail that may go
    // beyond the limit, hence the 10 spare characters above.
    EXPECT_EQ(list.substr(list.size() - 8), "+23 more");
}

// Runs the describer with an empty slide map; without entries no process is given a priority, so
// the frontmost rules have nothing to go by.
std::string describe(const std::vector<uint8_t> &bytes, std::vector<kernel::PriorityEntry> entries = {}) {
    std::string out;
    stallmond::SlideMap slides;
    stallmond::describeSnapshot(out, bytes.data(), bytes.size(), entries.size(), entries.data(), slides);
    return out;
}

TEST_F(SpoolTest, DescriberRendersTheRecordsAndStopsAtDamage) {
    kernel::SnapshotBuilder b;
    kernel::TaskRecord task;
    task.pid = 12;
    task.command = "app";
    task.is64Bit = false;
    task.loadInfos = {{0x4000, {0x01, 0x02}}};
    task.donatingPids = {3, 4};
    task.suspendCount = 2;
    task.frozen = true;
    b.task(task);
    kernel::ThreadRecord thread;
    thread.threadId = 0x10;
    // Three bits are set but the expected line names two, TH_WAIT and TH_UNINT: 0x40 is dropped
    // silently, whereas the unnamed scheduler flag 0x800 below is printed as
    // TH_SFLAG_UNKNOWN_0x0800.
    thread.state = 0x1 | 0x8 | 0x40;
    thread.waitEvent = 0xabc;
    thread.userFrames64 = false;
    thread.userFrames = {0x1111, 0x2222};
    thread.kernelFrames = {0xffff0000};
    // A value the describer has no name for is printed with its number; the override and effective
    // classes stay unset and read UNSPECIFIED.
    thread.requestedQoS = 9;
    thread.schedulerFlags = 0x1 | 0x800;
    // 24,000,000 ticks are printed as 1.000000 seconds. The task's user time line expects the same
    // second, although the test sets no time on the task itself.
    thread.userTime = 24000000;
    thread.continuation = 0x99;
    b.thread(thread);
    // The entry is matched by pid 12; priority 10 with 0x100 is what brings the "Frontmost" line,
    // by the rules tested in MemoryRecordAndForegroundRules.
    std::string text = describe(b.bytes(), {{12, 10, 0x100, 0}});
    const char *expected = "\nProcess 12 info:\n"
                           "\tFrontmost\n"
                           "\tSuspended with suspend count: 2\n"
                           "\tfrozen:                    true\n"
                           "\tpage faults:                   0\n"
                           "\tpage-ins:                      0\n"
                           "\tcopy-on-write faults:          0\n"
                           "\ttimes throttled:               0\n"
                           "\ttimes did throttle:            0\n"
                           "\tdonating PIDs: 3, 4\n"
                           "\tuser   time in task:           1.000000 seconds\n"
                           "\tsystem time in task:           0.000000 seconds\n"
                           "\nProcess 12 binary images:\n"
                           " 0x4000 <01020000000000000000000000000000>\n"
                           "\nProcess 12 app threads:\n"
                           "thread 0x10 TH_WAIT|TH_UNINT 0xabc\n"
                           "\tthread priority:                0\n"
                           "\tBase thread priority:           0\n"
                           "\trequested qos:           QOS_CLASS_UNKNOWN (9)\n"
                           "\trequested qos overrride: QOS_CLASS_UNSPECIFIED\n"
                           "\teffective qos:           QOS_CLASS_UNSPECIFIED\n"
                           "\tthread sched flags: TH_SFLAG_FAIRSHARE_TRIPPED|TH_SFLAG_UNKNOWN_0x0800\n"
                           "\tkernel cont: 0x99\n"
                           "\tkernel: 0xffff0000\n"
                           "\tuser: 0x1111 0x2222\n"
                           "\tuser   time in thread:     1.000000 seconds\n"
                           "\tsystem time in thread:     0.000000 seconds\n"
                           "\n";
    // Compares the whole text, so the order of the lines and their column spacing are part of the
    // contract.
    EXPECT_EQ(text, expected);

    // A thread without flags, a task without images or donors.
    kernel::SnapshotBuilder plain;
    kernel::TaskRecord bare;
    bare.pid = 7;
    plain.task(bare).thread(kernel::ThreadRecord{});
    std::string quiet = describe(plain.bytes());
    EXPECT_NE(quiet.find("\tthread sched flags:     none\n"), std::string::npos);
    EXPECT_NE(quiet.find("\tdonating PIDs: \n"), std::string::npos);
    // An empty image list drops its whole section, while an empty donor list keeps its line with
    // nothing after the colon.
    EXPECT_EQ(quiet.find("binary images"), std::string::npos);

    // Damage: a record cut short, a count past the end, an unknown magic.
    std::string cut = describe(b.cutAt(b.size() - 3));
    EXPECT_NE(cut.find("Error: truncated record at offset "), std::string::npos) << cut;
    EXPECT_NE(cut.find("\nProcess 12 app threads:\n"), std::string::npos);
    // The task is the first record, so the field's offset is also its offset in the buffer. The
    // count is checked against the bytes left before anything of the task is printed, which is why
    // the error stands alone.
    std::string counted = describe(b.with32At(kernel::snapshot::task::kLoadInfoCount, 0x7fffffff));
    EXPECT_EQ(counted, "Error: truncated record at offset 0\n\n");
    std::string magic = describe(b.with32At(0, 0x12345678));
    EXPECT_EQ(magic, "Error: unrecognized magic value 0x12345678\n\n");
}

TEST_F(SpoolTest, MemoryRecordAndForegroundRules) {
    kernel::SnapshotBuilder b;
    kernel::MemoryRecord memory;
    memory.freePages = 5;
    b.memory(memory);
    std::string text = describe(b.bytes());
    // freePages is the one count set, and the first line shows 5 as well, so the level is derived
    // from it.
    EXPECT_EQ(text.substr(0, 28), "Skarve Level:              5");
    EXPECT_NE(text.find("Free Pages:                5\n"), std::string::npos);
    EXPECT_NE(text.find("Busy Buffer Count:         0\nMem Pressure:    Unavailable\n"), std::string::npos);

    platform::process::setNameForPid(31, "Gantrey");
    platform::process::setNoProcessForPid(30); // not whatever the host runs as pid 30
    // An entry is frontmost if userData has bit 0x1, if it has 0x100 at priority 10 (9 is not
    // enough), or if its process is named "Gantrey" whatever its flags. The last two cases check
    // the 64-bit value: 0x100000001 has bit 0x1 and counts, 0x100000000 is non-zero but does not.
    struct Case {
        kernel::PriorityEntry entry;
        bool frontmost;
    } cases[] = {{{30, 0, 0x1, 0}, true},
                 {{30, 10, 0x100, 0}, true},
                 {{30, 9, 0x100, 0}, false},
                 {{31, 0, 0, 0}, true},
                 {{30, 0, 0, 0}, false},
                 {{30, 0, 0x100000001ull, 0}, true},
                 {{30, 0, 0x100000000ull, 0}, false}};
    // EXPECT and not ASSERT, so that a failing case still reaches the resets below.
    for (const auto &c : cases)
        EXPECT_EQ(stallmond::isFrontmost(c.entry), c.frontmost) << c.entry.pid << " " << c.entry.userData;
    // The overrides belong to the process and not to the fixture, so they are cleared here to keep
    // them from later tests.
    platform::process::setNameForPid(31, std::nullopt);
    platform::process::setNameForPid(30, std::nullopt);
}

TEST_F(SpoolTest, GlobalImagesCarryTheSlideOfTheirCache) {
    Addrlore::UUIDBytes cacheUUID{0x11, 0x22};
    Addrlore::testkit::setSharedCaches(std::vector<Addrlore::SharedCache>{
        {cacheUUID, "arm64e", {{Addrlore::UUIDBytes{0xab}, 0x1000}, {std::nullopt, 0x2000}}}});
    kernel::SnapshotBuilder b;
    kernel::TaskRecord task;
    task.pid = 1;
    task.sharedCacheUUID = cacheUUID;
    // Added to each image address of the cache with the task's UUID: 0x1000 becomes 0x1100 and
    // 0x2000 becomes 0x2100.
    task.sharedCacheSlide = 0x100;
    b.task(task);
    stallmond::BlockSet set;
    // The set is filled by hand without a priority list, so reportText also has to cope with an
    // empty one.
    set.snapshot = b.bytes();
    set.strings = headers_.firstLine;
    std::string text = stallmond::reportText(set);
    EXPECT_NE(text.find("\nGlobal binary images arm64e:\n0x1100\t<ab000000000000000000000000000000>\n"
                        "0x2100\t<           no uuid              >\n"),
              std::string::npos)
        << text;
    // The image without a UUID is logged as an error but keeps its line in the report, with a
    // placeholder in the UUID's column.
    EXPECT_TRUE(env_.log().contains("Error: Found library with no UUID"));
}

} // namespace

} // namespace stallmond_tests

#include <testing/launcher.h>

namespace stallmond_tests {

namespace {

// SpoolTest can be used here because an unnamed namespace reopened in the same translation unit is
// the same namespace.
TEST_F(SpoolTest, TheToolDescribesASnapshotFileAndConvertsASpoolFile) {
    auto snapshot = sampleSnapshot();
    // Built from iterators, so zero bytes in the snapshot do not end the string early.
    env_.root().writeFile("/var/tmp/snapshot", std::string(snapshot.begin(), snapshot.end()));
    testing_support::Launcher tool(env_.root());
    std::string out;
    ASSERT_EQ(tool.run("stallsnap", {env_.root().hostPath("/var/tmp/snapshot")}, &out), 2); // no command
    // describe is given a host path, while convert below takes a device path, which the tool
    // resolves under the root handed to the launcher.
    ASSERT_EQ(tool.run("stallsnap", {"describe", env_.root().hostPath("/var/tmp/snapshot")}, &out), 0);
    EXPECT_NE(out.find("\nProcess 4242 stalldemo threads:\nthread 0x77 TH_WAIT 0\n"), std::string::npos)
        << out;
    stallmond::SpoolWriter writer;
    writer.writeSet("stacks+t-hang-x.arhang", 0, headers_, false, "r", {});
    ASSERT_TRUE(writer.finish());
    ASSERT_EQ(tool.run("stallsnap", {"convert", "/var/spool/stallmond/stacks+t-hang-x.arhang"}, &out), 0);
    // convert prints the device path of each report it wrote, one to a line; the exact match rules
    // out any other output.
    EXPECT_EQ(out, "/Library/Logs/Faultledger/stacks+t-hang-x-0.ips\n");
}

} // namespace

} // namespace stallmond_tests
