// Harbisk as the platform runs it: started by the launcher when its activity comes due on the test's
// virtual clock, while the device is locked, its metrics landing in the analytics store; with the
// file-size request held, `devicectl unlock` ends the scan and what came before is reported.
#include "fixture.h"
#include "processes.h"

#include <Harbisk/gatherer.h>

#include <Tallyhold/analytics_store.h>
#include <datavolume/testing.h>

#include <foundation/clock.h>
#include <foundation/log.h>

#include <fstream>

namespace {

using namespace storage_test;
using platform::Value;

class HarbiskProcessTest : public StorageTest {
protected:
    void SetUp() override {
        launcher_.install("Harbisk");
        std::string why;
        ASSERT_TRUE(launcher_.start({}, &why)) << why;
    }
    // Every request answers bin b with b + 1, but `held`, which waits until it is interrupted.
    void writeFigures(uint32_t held = 0) {
        Value fsinfo = Value::dictionary();
        for (uint32_t type = 1; type <= 12; ++type) {
            Value counters = Value::array();
            for (int bin = 0; bin < 51; ++bin)
                counters.append(bin + 1);
            fsinfo.set(std::to_string(type), type == held ? Value::dictionary({{"block", true}}) : counters);
        }
        ASSERT_TRUE(datavolume::testkit::writeFigures(Value::dictionary({{"blockSize", 4096},
                                                                         {"totalBlocks", 2000000},
                                                                         {"freeBlocks", 500000},
                                                                         {"files", 5000},
                                                                         {"folders", 300},
                                                                         {"fsinfo", fsinfo}}))
                        .ok());
    }
    // The device tool locks and unlocks the key bag and the lock screen together; the lock screen's
    // state goes out through the launcher's broker.
    void device(const std::string &command) {
        Child tool(program("devicectl") + " " + command);
        ASSERT_EQ(tool.finish(), 0) << tool.output();
    }
    std::vector<std::string> reported() {
        std::vector<std::string> out;
        auto store = Tallyhold::AnalyticsStore::open();
        if (!store.ok())
            return out;
        auto rows = store->scalarRows(Harbisk::kMetricPrefix, store->currentDay(), store->currentDay());
        if (rows.ok())
            for (const auto &r : *rows)
                out.push_back(r.key.substr(std::string(Harbisk::kMetricPrefix).size()));
        return out;
    }
    std::string systemLog() {
        std::ifstream in(root().hostPath("/var/log/system.log"));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void activityComesDue() { platform::Clock::advance(platform::seconds(86400 + 60)); }

    Launcher launcher_{root()};
};

TEST_F(HarbiskProcessTest, TheDueActivityStartsItWhileLockedAndAllNinetyScalarsLand) {
    writeFigures();
    device("lock");
    EXPECT_TRUE(launcher_.programs().empty());
    activityComesDue();
    ASSERT_TRUE(eventually([&] { return reported().size() >= 90; })) << reported().size() << launcher_.log();
    EXPECT_EQ(reported().size(), 90u);
    auto store = Tallyhold::AnalyticsStore::open();
    auto six = store->scalarRows(Harbisk::kMetricPrefix + std::string("ExtentsCount6"), store->currentDay(),
                                 store->currentDay());
    ASSERT_TRUE(six.ok() && six->size() == 1);
    EXPECT_EQ(six->front().value, 888);
    EXPECT_NE(systemLog().find("Harbisk"), std::string::npos);
}

TEST_F(HarbiskProcessTest, AnUnlockDuringTheHeldFileSizeRequestEndsTheScan) {
    writeFigures(6);
    device("lock");
    activityComesDue();
    ASSERT_TRUE(eventually([&] {
        return systemLog().find("fsinfo request 6 on /private/var held until interrupted") !=
               std::string::npos;
    })) << launcher_.log();
    device("unlock");
    ASSERT_TRUE(eventually([&] { return reported().size() >= 60; })) << reported().size();
    auto keys = reported();
    EXPECT_EQ(keys.size(), 60u);
    for (const auto &k : keys) {
        EXPECT_NE(k.rfind("FileSize", 0), 0u) << k;
        EXPECT_NE(k.rfind("FreeExtentSize", 0), 0u) << k;
    }
    EXPECT_NE(std::find(keys.begin(), keys.end(), "ExtentsSize6"), keys.end());
    EXPECT_TRUE(
        eventually([&] { return systemLog().find("SIGUSR1 received by TID(") != std::string::npos; }));
}

} // namespace
