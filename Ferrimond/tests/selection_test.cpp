// What a job selects: group 10 by type, size, age and in-flight state, the first 100 met sent youngest
// first; group 20 with "general.log" and subfolders; an unknown group.
#include "fixture.h"

#include <foundation/preferences.h>

#include <algorithm>

using namespace ferrimond_test;

namespace {

// Each test writes reports into the wrist's crash folder, runs one urgent job between a phone and
// a wrist, and judges the outcome mainly by which of the two folders holds each file afterwards.
// Log lines, pending entries and the messages sent add what the folders can't show. Reports have
// to be in place before the job starts, because its walk of the folder makes the selection. The
// two devices stay in the fixture's members, so a test can still read status and counts after
// runJob has returned.
class SelectionTest : public FerrimondTest {
protected:
    // Runs a whole urgent job between the two real ends; the wrist's last job status.
    int32_t runJob(int64_t group, bool toTheEnd = true) {
        // Kept in members rather than locals, so both ends outlive this call and a test can go on
        // reading counts() and status().
        phone_ = phone();
        wrist_ = wrist();
        EXPECT_TRUE(phone_ && wrist_);
        // EXPECT_TRUE records a failure but goes on, and ASSERT_TRUE can't be used in a function
        // that returns a value, so a null wrist has to be stopped here. No test expects -9.
        if (!wrist_)
            return -9;
        wrist_->sendLogs(group, true);
        // With toTheEnd false the job may still be waiting for a receipt, so the status returned
        // can be 0, meaning not finished.
        if (toTheEnd)
            EXPECT_TRUE(settleUntil([&] { return wrist_->status() != 0; }));
        else
            settle();
        return wrist_->status();
    }
    std::string onWrist(const std::string &name) { return kCrashFolder + "/" + name; }
    std::string onPhone(const std::string &name) { return kPhoneDeviceFolder + "/" + name; }
    std::shared_ptr<ferrimond::SRXProxyingDevice> phone_;
    std::shared_ptr<ferrimond::SRXProxiedDevice> wrist_;
};

// Read from the two folders together: Sent is on the phone and gone from the wrist, Retired is on
// neither, Kept is on the wrist alone.
enum class Fate { Sent, Retired, Kept };

struct Case {
    std::string name;
    Report report;
    Fate fate;
};

// Called twice by the test, once to write the files and once to check them, so it must return the
// same table each time. The names are file names in one folder and must differ.
std::vector<Case> group10Cases() {
    Report empty;
    empty.firstLine = "";
    Report badJson;
    badJson.firstLine = "not json at all";
    Report noType;
    noType.firstLine = R"({"os_version":"1"})";
    Report numberType;
    // A JSON number instead of a string: the key is present, yet the log is expected to be retired
    // like one with no type.
    numberType.firstLine = R"({"bug_type":188})";
    Report other;
    other.firstLine = R"({"bug_type":"999"})";
    Report exact;
    // 1048576 is 1024 * 1024. The limit is inclusive: this size is sent, and 1048577 below is
    // retired.
    exact.size = 1048576;
    Report over;
    over.size = 1048577;
    Report anon;
    // Five times the limit and still expected to be sent, so the size rule must not reach
    // "big.pll.anon".
    anon.size = 5 * 1048576;
    Report zero;
    zero.size = 0;
    Report days29;
    // 29 days pass and 31 days are retired, which places the age limit between the two without
    // fixing the exact second.
    days29.age = 29 * 86400;
    Report days31;
    days31.age = 31 * 86400;
    Report future;
    // A negative age gives a time one hour ahead. Such a log must count as fresh, not as out of
    // range.
    future.age = -3600;
    Report twoHours;
    // 7200 seconds is within the day a sent file is held back. The variant without a tracker is
    // kept as well, so the send time alone is enough to hold it.
    twoHours.sentAgo = 7200;
    twoHours.tracker = "TRACKER-2H";
    Report twoHoursBare;
    twoHoursBare.sentAgo = 7200;
    Report dayAndMore;
    // 25 * 3600 is 90000 seconds, more than the 86400 of a day, so the earlier send is taken as
    // lost and the file goes again in spite of its tracker.
    dayAndMore.sentAgo = 25 * 3600;
    dayAndMore.tracker = "TRACKER-25H";
    return {
        {"hang.ips", {}, Fate::Sent},
        {"empty.ips", empty, Fate::Retired},
        {"bad.ips", badJson, Fate::Retired},
        {"notype.ips", noType, Fate::Retired},
        {"number.ips", numberType, Fate::Retired},
        {"other.ips", other, Fate::Retired},
        {"exact.ips", exact, Fate::Sent},
        {"over.ips", over, Fate::Retired},
        {"big.pll.anon", anon, Fate::Sent},
        {"zero.metriclog", zero, Fate::Retired},
        {"crash.ips.synced", {}, Fate::Sent},
        {"notes.txt", {}, Fate::Kept},
        {"days29.metriclog", days29, Fate::Sent},
        {"days31.ips", days31, Fate::Retired},
        {"future.ips", future, Fate::Sent},
        {"inflight.ips", twoHours, Fate::Kept},
        {"inflightbare.ips", twoHoursBare, Fate::Kept},
        {"stale.ips", dayAndMore, Fate::Sent},
    };
}

TEST_F(SelectionTest, Group10SendsRetiresOrKeepsEachLogByItsTypeSizeAgeAndFlight) {
    for (const auto &c : group10Cases())
        writeReport(onWrist(c.name), c.report);
    writeReport(kCrashFolder + "/sub/deep.ips");
    writeReport("/var/mobile/elsewhere.ips");
    // The link has an eligible name and points to a file outside the folder, so following it would
    // show up as a copy on the phone or a missing target.
    ASSERT_TRUE(platform::files::createSymbolicLink(onWrist("link.ips"), "/var/mobile/elsewhere.ips").ok());

    EXPECT_EQ(runJob(10), 1);
    for (const auto &c : group10Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exists(onPhone(c.name)), c.fate == Fate::Sent);
        // Both folders are checked for every case, since a file missing from the phone could be
        // either retired or kept.
        EXPECT_EQ(exists(onWrist(c.name)), c.fate == Fate::Kept);
    }
    // Subfolders are not entered; a link is neither sent nor removed, nor what it names.
    EXPECT_TRUE(exists(kCrashFolder + "/sub/deep.ips"));
    EXPECT_FALSE(exists(kPhoneDeviceFolder + "/sub"));
    EXPECT_TRUE(platform::files::attributesOfLink(onWrist("link.ips")).ok());
    EXPECT_FALSE(exists(onPhone("link.ips")));
    EXPECT_TRUE(exists("/var/mobile/elsewhere.ips"));
    // The file sent two hours ago with a tracker waits for its receipt.
    EXPECT_EQ(wrist_->counts().pending["TRACKER-2H"], Value(onWrist("inflight.ips")));
    EXPECT_TRUE(logs().contains("retiring non-submittable (non-whitelisted) file: " + onWrist("other.ips")));
    // The age is logged in whole days, so a report written just now reads 0.
    EXPECT_TRUE(logs().contains("retiring non-submittable (size: 1048577, age: 0 days) file: " +
                                onWrist("over.ips")));
    EXPECT_TRUE(logs().contains("retiring non-submittable (size: 0, age: 0 days) file: " +
                                onWrist("zero.metriclog")));
    // Identical bytes, so the copy on the phone is the log itself.
    EXPECT_EQ(platform::files::readFile(onPhone("exact.ips")).valueOr({}).size(), 1048576u);
}

TEST_F(SelectionTest, InternalInstallsSendEveryTypeAndDisabledLogsAreRetired) {
    Report other;
    other.firstLine = R"({"bug_type":"999"})";
    writeReport(onWrist("other.ips"), other);
    writeReport(onWrist("hang.ips"));
    ASSERT_TRUE(
        platform::preferences::setValue("disabledLogs", Value::array({"188"}), ferrimond::kDaDomain).ok());
    // An internal install passes over both rules at once: "999" is not on the whitelist, and "188"
    // is in the disabled list set above.
    setDeviceFacts(true);
    EXPECT_EQ(runJob(10), 1);
    EXPECT_TRUE(exists(onPhone("other.ips")));
    EXPECT_TRUE(exists(onPhone("hang.ips"))); // internal: any type with a "bug_type" goes
    setDeviceFacts(false);
    // Made after the facts have changed, so this wrist sees a non-internal install whenever it
    // reads them.
    auto fresh = wrist();
    writeReport(onWrist("hang2.ips"));
    fresh->sendLogs(10, true);
    settle();
    // Absence from both folders is what proves retirement; a kept file would still be here.
    EXPECT_FALSE(exists(onWrist("hang2.ips")));
    EXPECT_FALSE(exists(onPhone("hang2.ips"))); // disabled on a non-internal install: retired
}

TEST_F(SelectionTest, AnUnreadableLogIsNeitherAcceptedNorRetired) {
    auto device = wrist();
    ASSERT_TRUE(device);
    // The file was never written, so opening it fails with error 2, "no such file". The verdict is
    // separate from a rejection, because a rejected log would be deleted.
    EXPECT_EQ(device->isIpsWhitelisted(onWrist("gone.ips")), ferrimond::LogVerdict::Unreadable);
    EXPECT_TRUE(logs().contains("failed[2] to open " + onWrist("gone.ips")));
}

TEST_F(SelectionTest, At150EligibleTheFirst100MetAreSentYoungestFirst) {
    for (int i = 0; i < 150; ++i) {
        Report r;
        // 53 and 150 share no factor, so (i * 53) % 150 takes each value from 0 to 149 once and no
        // two ages are equal. For i = 3 it is 159 % 150 = 9, an age of 600 + 333 = 933 seconds;
        // the oldest is 6113. Age therefore doesn't follow the number in the name.
        r.age = 600 + 37 * ((i * 53) % 150);
        writeReport(onWrist("log" + std::to_string(i) + ".ips"), r);
    }
    // The walk meets files in the folder's order: the selection is the first 100 of those.
    auto names = platform::files::listFolder(kCrashFolder);
    ASSERT_TRUE(names.ok());
    std::vector<std::pair<double, std::string>> first100;
    for (size_t i = 0; i < 100; ++i) {
        auto attributes = platform::files::attributes(onWrist((*names)[i]));
        // The time is negated so that an ascending sort puts the youngest first.
        first100.emplace_back(-attributes->modified.secondsSinceReferenceDate, (*names)[i]);
    }
    std::sort(first100.begin(), first100.end());
    // Without receipts the job stops after its first file, which makes that file the proof of the
    // order.
    pair_.receipts(Side::Wrist, "drop");
    runJob(10, false);
    ASSERT_TRUE(settleUntil([&] { return exists(onPhone(first100.front().second)); }));
    // The count covers the files selected, not the 150 found or the one sent so far.
    EXPECT_EQ(wrist_->counts().total, 100u);
    EXPECT_TRUE(logs().contains("limited file transfer to 100 logs"));
    auto files = sentOfKind(Side::Wrist, "resource");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(exists(onPhone(first100.front().second))) << first100.front().second;
    EXPECT_EQ(wrist_->status(), 0); // waiting for the receipt
}

TEST_F(SelectionTest, Group20SendsGeneralLogAndSubfoldersAndDeletesOnlyTopLevelLogs) {
    writeReport("/private/var/logs/CorvaneSupport/general.log");
    writeReport(onWrist("top.ips"));
    writeReport(onWrist("notes.txt"));
    writeReport(kCrashFolder + "/Retired/a/old.ips");
    EXPECT_EQ(runJob(20), 1);
    auto files = sentOfKind(Side::Wrist, "resource");
    // The four are general.log, top.ips, notes.txt and Retired/a/old.ips.
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0]["options"][tellis::TellisSendMessageOptionTimeoutKey].asUInt64(), 1200u);
    EXPECT_TRUE(exists(onPhone("general.log")));
    EXPECT_TRUE(exists("/private/var/logs/CorvaneSupport/general.log"));
    // The path below the crash folder is kept on the phone, so files of the same name in different
    // subfolders don't collide.
    EXPECT_TRUE(exists(onPhone("Retired/a/old.ips")));
    EXPECT_TRUE(exists(kCrashFolder + "/Retired/a/old.ips"));
    EXPECT_TRUE(exists(onPhone("notes.txt")));
    // Sent but not deleted: in this group delivery alone doesn't remove a file, unlike top.ips
    // below.
    EXPECT_TRUE(exists(onWrist("notes.txt")));
    EXPECT_TRUE(exists(onPhone("top.ips")));
    EXPECT_FALSE(exists(onWrist("top.ips")));
}

TEST_F(SelectionTest, Group20WithoutGeneralLogStillFinishes) {
    writeReport(onWrist("top.ips"));
    EXPECT_EQ(runJob(20), 1);
    EXPECT_TRUE(exists(onPhone("top.ips")));
}

TEST_F(SelectionTest, AnUnknownGroupEndsTheJobWithStatus2) {
    EXPECT_EQ(runJob(30), 2);
    EXPECT_TRUE(logs().contains("unknown log group: 30"));
    // The phone ends with the same status, so the wrist's failure has crossed to the other end.
    EXPECT_EQ(phone_->status(), 2);
}

TEST_F(SelectionTest, TheCrashMoverMovesPendingLogsFirst) {
    // Written outside the crash folder, so it can reach the phone only if the mover runs before
    // the walk.
    writeReport("/Library/Logs/Faultledger/moved.ips");
    EXPECT_EQ(runJob(10), 1);
    EXPECT_TRUE(exists(onPhone("moved.ips")));
    EXPECT_TRUE(logs().contains("crash_mover service succeeded"));
    auto requests = logagents::loggedRequests(logagents::kCrashMoverName);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["Extensions"], Value::array({"ips", "metriclog"}));
}

} // namespace
