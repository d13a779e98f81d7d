// The paired device's map-data configuration with the manager and loader made for it, the wrist's
// tile-group check-in and forced manifest updates.
#include "fixture.h"

#include <FLCServer/manifest_configuration.h>
#include <FarloRegistry/properties.h>
#include <FarloRegistry/registry_file.h>

namespace flc_test {
namespace {

// Checks how the server follows the paired device's map-data configuration: which manager and
// loader exist, what the wrist hears about tile groups, and how forced manifest updates are
// answered. The fixture supplies the configuration through a callback, and a test changes it by
// storing a new value and posting the pairing notification. Effects are read from the map-data
// controls' records and from the messages the wrist received. The last test needs no server and
// reads the configuration straight from the device registry.
platform::Data bytes(const std::string &text) { return platform::Data(text.begin(), text.end()); }

class ManifestTest : public ServerTest {
protected:
    // Leaves the server unstarted, because options are read when it is created and some tests
    // first set how manifest updates end. The active group is set here so that it exists from the
    // start.
    void SetUp() override {
        ServerTest::SetUp();
        skorvath_controls::changeActiveTileGroup("group-7", bytes("encoded group 7"));
        observe(fl::DID_CHANGE_ACTIVE_TILE_GROUP);
        options_.pairedConfiguration = [this] {
            std::lock_guard lock(configurationMutex_);
            return configuration_;
        };
    }
    // Stores the configuration, then announces a pairing; passing none stands for no paired
    // device. The lock is released before the post because an observer may ask for the
    // configuration within it, and this mutex cannot be locked twice by one thread.
    void pair(std::optional<SKVResourceManifestConfiguration> configuration) {
        {
            std::lock_guard lock(configurationMutex_);
            configuration_ = std::move(configuration);
        }
        platform::NotificationCenter::defaultCenter().post(
            FarloRegistry::FRPairedDeviceRegistryDeviceDidPairNotification);
        settle();
    }
    std::vector<std::string> groupsSent() {
        std::vector<std::string> out;
        for (const auto &message : sent(fl::DID_CHANGE_ACTIVE_TILE_GROUP)) {
            // Copies the bytes to text so that groups can be compared as strings; the data
            // argument must be present.
            const auto &data = *message->argumentForTag(fl::DATA)->dataValue();
            out.emplace_back(data.begin(), data.end());
        }
        return out;
    }

    // Guards the configuration, since the server may ask for it from a thread other than the
    // test's.
    std::mutex configurationMutex_;
    std::optional<SKVResourceManifestConfiguration> configuration_ = wristConfiguration();
};

TEST_F(ManifestTest, ACheckInHearsOfTheActiveGroupOnlyWhenItsOwnDiffers) {
    startServer();
    const struct {
        std::optional<std::string> wrist;
        // With group-7 active, a wrist that holds group-7 hears nothing, while one that holds
        // group-6 or names no group gets one message.
        size_t sent;
    } cases[] = {{"group-7", 0}, {"group-6", 1}, {std::nullopt, 1}};
    for (const auto &c : cases) {
        std::vector<fl::FLArgument> arguments;
        if (c.wrist)
            arguments.push_back(stringArgument(fl::TILE_GROUP_IDENTIFIER, *c.wrist));
        // Messages pile up over the cases, so each case is judged by the difference.
        const size_t before = groupsSent().size();
        Answer answer = ask(message(fl::CHECKIN_WITH_TILE_GROUP, arguments));
        // A check-in gets no reply; what the wrist learns comes as a separate message.
        EXPECT_EQ(answer.calls, 0);
        EXPECT_EQ(groupsSent().size() - before, c.sent) << c.wrist.value_or("(none)");
    }
    EXPECT_EQ(groupsSent(), (std::vector<std::string>{"encoded group 7", "encoded group 7"}));
    // The manager's own change reaches the wrist unasked.
    skorvath_controls::changeActiveTileGroup("group-8", bytes("encoded group 8"));
    settle();
    EXPECT_EQ(groupsSent().back(), "encoded group 8");
}

TEST_F(ManifestTest, AForcedUpdateAnswersEmptyOrWithTheManagersError) {
    startServer();
    Answer updated = ask(message(fl::FORCE_UPDATE_MANIFEST));
    ASSERT_TRUE(updated.reply);
    EXPECT_TRUE(updated.reply->arguments().empty());
    // The second update ends with an error only after two seconds on the virtual clock, so it is
    // still unanswered when ask returns.
    skorvath_controls::setManifestUpdateResult(platform::Error("SKVErrorDomain", 9), platform::seconds(2));
    Answer pending = ask(message(fl::FORCE_UPDATE_MANIFEST));
    EXPECT_EQ(pending.calls, 0);
    platform::Clock::advance(platform::seconds(2));
    settle();
    // Counts both updates. The pending answer is a copy made before the clock moved, so it would
    // not show a later reply.
    EXPECT_EQ(skorvath_controls::manifestRecords().updates, 2);
}

TEST_F(ManifestTest, AForcedUpdateCarriesTheManagersErrorAndNothingIsAskedWithoutAPairedDevice) {
    skorvath_controls::setManifestUpdateResult(platform::Error("SKVErrorDomain", 9));
    startServer();
    Answer failed = ask(message(fl::FORCE_UPDATE_MANIFEST));
    ASSERT_TRUE(failed.reply);
    auto error = replyError(*failed.reply);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "SKVErrorDomain");
    EXPECT_EQ(error->code(), 9);
    // From here no device is paired, so the forced update gets no answer and the manager's count
    // stays at one.
    pair(std::nullopt);
    Answer none = ask(message(fl::FORCE_UPDATE_MANIFEST));
    EXPECT_EQ(none.calls, 0);
    EXPECT_EQ(skorvath_controls::manifestRecords().updates, 1);
    // With a device, naming no group would bring the active one; without a device nothing is sent.
    ask(message(fl::CHECKIN_WITH_TILE_GROUP));
    EXPECT_TRUE(groupsSent().empty());
    platform::Clock::advance(platform::seconds(121));
    settle();
}

TEST_F(ManifestTest, APairingRebuildsManagerAndLoaderOnlyWhenTheConciseDescriptionChanges) {
    startServer();
    // Counts how often the store was opened under the tile client's name, which stands for the
    // number of loaders made.
    auto opened = [] {
        auto opens = skorvath_controls::records().opens;
        return std::count(opens.begin(), opens.end(), std::string(flc::kTileClient));
    };
    EXPECT_EQ(skorvath_controls::manifestRecords().managers.size(), 1u);
    auto moved = wristConfiguration();
    moved.dataDirectory = "/elsewhere"; // not part of the description
    pair(moved);
    EXPECT_EQ(skorvath_controls::manifestRecords().managers.size(), 1u);
    EXPECT_EQ(opened(), 1);
    // The system version is part of the description, so going from 10.0 to 11.0 replaces both
    // manager and loader.
    pair(wristConfiguration("11.0"));
    auto records = skorvath_controls::manifestRecords();
    EXPECT_EQ(records.managers.size(), 2u);
    // The old connection is closed before the new one opens. Both carry the same hardware
    // identifier because only the system version changed.
    EXPECT_EQ(records.connections,
              (std::vector<std::string>{"open Watch6,1", "close Watch6,1", "open Watch6,1"}));
    EXPECT_EQ(opened(), 2);
    auto closes = skorvath_controls::records().closes;
    EXPECT_EQ(std::count(closes.begin(), closes.end(), std::string(flc::kTileClient)), 1);
    // The old manager is no longer heard.
    skorvath_controls::changeActiveTileGroup("group-9", bytes("encoded group 9"));
    settle();
    // Exactly one message: if the first manager were still observed, the change would reach the
    // wrist twice.
    EXPECT_EQ(groupsSent(), (std::vector<std::string>{"encoded group 9"}));
}

TEST_F(ManifestTest, TheRegistrysFirstDeviceGivesItsFactsAndItsPairingsStore) {
    ASSERT_TRUE(FarloRegistry::updateRegistry([](std::vector<FarloRegistry::DeviceRecord> &records) {
                    FarloRegistry::DeviceRecord record;
                    record.identifier = "WRIST-1";
                    record.pairingID = "8F1C2D3E-0000-4000-8000-000000000001";
                    // The device must count as paired and active to be the one the registry lookup
                    // picks up in this test.
                    record.paired = record.active = true;
                    record.properties = {
                        {FarloRegistry::FRDevicePropertySystemVersion, platform::Value("10.2")},
                        {FarloRegistry::FRDevicePropertySystemBuildVersion, platform::Value("21S50")},
                        {FarloRegistry::FRDevicePropertyProductType, platform::Value("Watch7,2")}};
                    records.push_back(record);
                    return platform::Status();
                }).ok());
    auto configuration = flc::registryConfiguration();
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->osVersion, "10.2");
    EXPECT_EQ(configuration->osBuild, "21S50");
    EXPECT_EQ(configuration->hardwareIdentifier, "Watch7,2");
    auto store = FarloRegistry::FRPairedDeviceRegistry::sharedInstance().pairingStorePath();
    ASSERT_TRUE(store);
    // The data directory lies inside the pairing's own store, so it is compared with the path the
    // registry reports.
    EXPECT_EQ(configuration->dataDirectory, *store + "/Skorvath/Companion");
    // Without a device there is no configuration, even when a store path is given.
    EXPECT_FALSE(flc::configurationForFarloDevice(nullptr, *store));
}

} // namespace
} // namespace flc_test
