// SweeporaSystemFiles as the platform runs it: started by the launcher at the first request of
// sweepora-drive, on the test's virtual clock. A fault in the service's environment holds one
// removal on that clock, so a stop from the drive's second thread, or a SIGKILL, lands in the middle
// of a purge at a known point.
#include "fixture.h"
#include "processes.h"

#include <SweeporaSystemFiles/service_log.h>

#include <foundation/clock.h>
#include <foundation/preferences.h>
#include <foundation/testing.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>

namespace {

using namespace storage_test;
using platform::files::testkit::FaultSpec;
using platform::files::testkit::FileOperation;

constexpr uint64_t kMiB = 1024 * 1024;
const std::string kDiskCopy =
    std::string("/var/mobile/Library/Logs/Sweepora/") + SweeporaSystemFiles::kServiceName;

class PurgeProcessTest : public StorageTest {
protected:
    void SetUp() override {
        // The item lines are debug lines: the held item shows in the disk copy before its removal.
        ASSERT_TRUE(platform::preferences::setValue(SweeporaSystemFiles::kLogLevelKey, platform::Value(7),
                                                    SweeporaSystemFiles::kServiceName)
                        .ok());
        for (int i = 0; i < 3; ++i)
            makeFile("/var/log/app/f" + std::to_string(i) + ".log", kMiB);
        for (int i = 0; i < 2; ++i)
            makeFile("/var/logs/g" + std::to_string(i) + ".log", kMiB);
        faults_ = root().path() + "/faults.plist";
        launcher_.install("SweeporaSystemFiles");
    }
    // Starts the launcher with the service's removal of "/var/log/app/f1.log" held for 10 s.
    void startHeld() {
        ASSERT_TRUE(platform::files::testkit::writeFaultsFile(
                        faults_, {FaultSpec{FileOperation::Unlink, "/var/log/app/f1.log", 0, 10.0, 1}})
                        .ok());
        std::string why;
        ASSERT_TRUE(launcher_.start(
            {std::string(platform::files::testkit::kFaultsEnvironment) + "=" + faults_}, &why))
            << why;
    }
    std::string diskCopy() {
        std::ifstream in(root().hostPath(kDiskCopy));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool held() {
        return diskCopy().find("311 unconditionally removing /var/log/app/f1.log") != std::string::npos;
    }
    std::string drive(const std::string &arguments) { return program("sweepora-drive") + " " + arguments; }
    // A file the purge left is whole: its size and its bytes as made.
    void expectWhole(const std::string &path) {
        std::string contents = root().readFile(path);
        EXPECT_EQ(contents.size(), kMiB) << path;
        EXPECT_EQ(contents.find_first_not_of('l'), std::string::npos) << path;
    }

    std::string faults_;
    Launcher launcher_{root()};
};

TEST_F(PurgeProcessTest, TheFirstRequestStartsTheServiceWhichPurgesAndAnswers) {
    std::string why;
    ASSERT_TRUE(launcher_.start({}, &why)) << why;
    EXPECT_TRUE(launcher_.programs().empty());
    Child child(drive("--urgency 4 --purgeable --purge 10485760 --urgency 3 --purgeable"));
    EXPECT_EQ(child.finish(), 0) << child.output();
    auto line = [&](const std::string &op) {
        auto at = child.output().find(op + " ");
        return at == std::string::npos ? -1 : std::stoll(child.output().substr(at + op.size() + 1));
    };
    EXPECT_GE(line("purgeable"), static_cast<long long>(5 * kMiB)) << child.output();
    EXPECT_GE(line("purge"), static_cast<long long>(5 * kMiB)) << child.output();
    EXPECT_TRUE(child.said("purgeable 0\n")) << child.output(); // urgency 3
    EXPECT_EQ(names("/var/log/app"), std::vector<std::string>{});
    EXPECT_FALSE(exists("/var/logs/g0.log"));
    EXPECT_EQ(launcher_.programs().size(), 1u);
    EXPECT_NE(diskCopy().find("ENTRY, sweepora_system_files open for business"), std::string::npos);
}

TEST_F(PurgeProcessTest, AStopFromTheDrivesSecondThreadEndsThePurgeBeforeTheNextFolder) {
    startHeld();
    Child child(drive("--urgency 4 --purge 104857600 --thread 1 --sleep 5 --cancel"));
    ASSERT_TRUE(eventually([&] { return held(); })) << diskCopy() << child.output();
    // Time moves a second at a time: the drive's second thread stops the purge at 5 s, and the held
    // removal goes on once its 10 s are up; the purge then stops before "/var/logs".
    for (int s = 0; s < 5; ++s)
        platform::Clock::advance(platform::seconds(1));
    ASSERT_TRUE(eventually([&] { return child.said("cancel\n"); })) << child.output();
    EXPECT_FALSE(child.said("purge ")) << child.output();
    for (int s = 0; s < 60 && !eventually([&] { return child.said("purge "); }, 200000); ++s)
        platform::Clock::advance(platform::seconds(1));
    EXPECT_EQ(child.finish(), 0) << child.output();
    EXPECT_TRUE(child.said("purge ")) << child.output();
    EXPECT_TRUE(names("/var/log/app").empty());
    for (const char *left : {"/var/logs/g0.log", "/var/logs/g1.log"})
        expectWhole(left);
    EXPECT_EQ(diskCopy().find("/var/logs has"), std::string::npos);
}

TEST_F(PurgeProcessTest, AKillMidPurgeLeavesTheRestWholeAndTheNextCallStartsItAgain) {
    startHeld();
    Child child(drive("--urgency 4 --purge 104857600"));
    ASSERT_TRUE(eventually([&] { return held(); })) << diskCopy();
    auto programs = launcher_.programs();
    ASSERT_EQ(programs.size(), 1u);
    ASSERT_GT(programs[0], 0);
    ::kill(programs[0], SIGKILL);
    EXPECT_EQ(child.finish(), 1);
    EXPECT_TRUE(child.said("purge failed")) << child.output();
    for (const char *left : {"/var/log/app/f1.log", "/var/logs/g0.log", "/var/logs/g1.log"})
        expectWhole(left);
    if (exists("/var/log/app/f2.log"))
        expectWhole("/var/log/app/f2.log");

    // The restarted service reads its faults again: none this time.
    ASSERT_TRUE(platform::files::testkit::writeFaultsFile(faults_, {}).ok());
    Child again(drive("--urgency 4 --purge 104857600"));
    EXPECT_EQ(again.finish(), 0) << again.output();
    EXPECT_TRUE(names("/var/log/app").empty());
    EXPECT_FALSE(exists("/var/logs/g0.log"));
}

} // namespace
