// The registry: entries from the registry files and the power source, matching by class, name and
// property, properties read, set and failing, iterators that turn invalid, driver connections,
// notifications, and every handle given back.
#include <registry/connection.h>
#include <registry/registry.h>
#include <registry/sources.h>
#include <registry/testing.h>

#include <Tessivo/power_source.h>

#include <dispatch/queue.h>
#include <foundation/json.h>
#include <foundation/plist.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace platform;

// Checks the registry's public calls against a small tree that is written as a plist below the
// environment's root and picked up by the next lookup. The fixture writes that file before each
// test and compares the count of open handles afterwards, so a test must release every handle it
// is given. Hooks are removed by the tests that add them. The tests rely on the depth-first order
// of the entries here and on which of them store a "name" property.
constexpr const char *kTree = R"({"entries": [
  {"class": "CorvaneEmbeddedAudio", "classes": ["IOService"], "name": "audio0",
   "properties": {"CodecUID": "Other", "Ping": false}},
  {"class": "CorvaneEmbeddedAudio", "name": "audio1", "properties": {"CodecUID": "Codec", "Ping": true}},
  {"class": "Bus", "name": "arm-io", "properties": {"name": "arm-io"}, "children": [
     {"class": "Haptic", "name": "vibrator", "properties": {"name": "vibrator", "compatible": "vib,v2"}},
     {"class": "Panel", "name": "disp0", "planes": ["IOService"], "properties": {"name": "lcd", "big": 5000000000},
      "connection": {"types": [0], "methods": {"4": 0, "5": 1}}}
  ]},
  {"class": "CorvaneARMMIPIDSIController", "name": "mipi",
   "properties": {"mipi-replies": {}, "mipi-errors": {}}}
]})";

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { writeTree("10-tree.plist", kTree); }
    // Runs before env_ is destroyed, so a handle that a test forgot is still counted and fails
    // that test.
    void TearDown() override { EXPECT_EQ(registry::openHandleCount(), handlesBefore_); }

    // Takes JSON for easy reading and stores it as an XML plist. The ASSERT lines leave only this
    // helper: a failure during SetUp keeps the test body from running, but one in the middle of a
    // test does not stop it.
    void writeTree(const std::string &name, const std::string &json) {
        auto value = json::read(json);
        ASSERT_TRUE(value.ok());
        auto bytes = plist::write(*value, plist::Format::XML);
        ASSERT_TRUE(bytes.ok());
        env_.root().writeFile("/etc/registry/" + name, std::string(bytes->begin(), bytes->end()));
    }
    // The caller owns the handle and must release it; 0 means that nothing matched and leaves
    // nothing to release.
    registry::Handle service(const std::string &cls) {
        return registry::matchingService(registry::serviceMatching(cls));
    }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
    // Declared after env_, so the count is taken once the environment is set up.
    size_t handlesBefore_ = registry::openHandleCount();
};

TEST_F(RegistryTest, MatchesByClassNameAndAddedEntries) {
    auto all = registry::matchingServices(registry::serviceMatching("CorvaneEmbeddedAudio"));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(registry::entryName(all[0]), "audio0");
    for (auto h : all)
        registry::release(h);

    auto matching = registry::serviceMatching("CorvaneEmbeddedAudio");
    // A further key narrows the match to entries whose property has this value: audio0 stores
    // "Other" and drops out, which leaves audio1.
    matching["CodecUID"] = Value("Codec");
    registry::Handle codec = registry::matchingService(matching);
    ASSERT_NE(codec, 0u);
    EXPECT_EQ(registry::entryName(codec), "audio1");
    EXPECT_EQ(registry::entryProperty(codec, "Ping"), Value(true));
    registry::release(codec);

    // A class it derives from, a name by dictionary key, a name by its "compatible" list.
    registry::Handle derived = service("IOService");
    // audio0 is the entry of the tree that lists IOService among its further classes, so it is
    // found although its own class is another.
    EXPECT_EQ(registry::entryName(derived), "audio0");
    registry::release(derived);
    auto byName = registry::serviceMatching("Haptic");
    // The name to look for is the dictionary's key, not its value.
    byName[registry::kNameMatchKey] = Value::dictionary({{"vibrator", true}});
    registry::Handle vib = registry::matchingService(byName);
    EXPECT_NE(vib, 0u);
    registry::release(vib);
    EXPECT_EQ(registry::matchingService(registry::nameMatching("v2")), 0u); // text compatible is one name
    EXPECT_EQ(registry::matchingService(registry::serviceMatching("Nothing")), 0u);
}

TEST_F(RegistryTest, PathsPlanesAndIterators) {
    registry::Handle panel = registry::entryFromPath("IOService:/arm-io/disp0");
    ASSERT_NE(panel, 0u);
    EXPECT_EQ(registry::entryPath(panel, registry::kServicePlane), "IOService:/arm-io/disp0");
    // disp0 lists only the service plane, so it has no path in the other one, and the lookup by a
    // device tree path below finds nothing either.
    EXPECT_EQ(registry::entryPath(panel, registry::kDeviceTreePlane), ""); // service plane only
    EXPECT_EQ(registry::entryFromPath("IODeviceTree:/arm-io/disp0"), 0u);
    registry::release(panel);

    registry::Handle it = 0;
    ASSERT_EQ(registry::createPlaneIterator(registry::kDeviceTreePlane, it), registry::kSuccess);
    std::vector<std::string> names;
    while (registry::Handle entry = registry::iteratorNext(it)) {
        names.push_back(registry::entryName(entry));
        registry::release(entry);
    }
    // Depth first: vibrator follows its parent arm-io and comes before mipi. disp0 is left out
    // because it is not in this plane.
    EXPECT_EQ(names, (std::vector<std::string>{"audio0", "audio1", "arm-io", "vibrator", "mipi"}));

    // The tree built again mid-walk: the iterator is invalid until reset, then walks the new tree.
    registry::iteratorReset(it);
    // One step into the walk, so that the build below happens while the iterator stands in the
    // middle of the old tree.
    registry::Handle first = registry::iteratorNext(it);
    registry::release(first);
    registry::testkit::invalidateIterators();
    EXPECT_FALSE(registry::iteratorIsValid(it));
    // An invalid iterator answers 0 and does not go on through the old tree, so a loop over it
    // simply ends. Callers have to ask iteratorIsValid to tell this from a finished walk.
    EXPECT_EQ(registry::iteratorNext(it), 0u);
    registry::iteratorReset(it);
    EXPECT_TRUE(registry::iteratorIsValid(it));
    size_t count = 0;
    while (registry::Handle entry = registry::iteratorNext(it)) {
        ++count;
        registry::release(entry);
    }
    // The same five entries as in the first walk, since the files did not change.
    EXPECT_EQ(count, 5u);
    registry::release(it);
    // An unknown plane is refused and leaves no handle to release, as the count in TearDown
    // confirms.
    EXPECT_EQ(registry::createPlaneIterator("IOPower", it), registry::kBadArgument);
}

TEST_F(RegistryTest, FilesAreReadAgainWhenTheyChange) {
    EXPECT_EQ(service("Extra"), 0u);
    writeTree("20-extra.plist", R"({"entries": [{"class": "Extra"}]})");
    registry::Handle extra = service("Extra");
    EXPECT_NE(extra, 0u);
    registry::release(extra);
    // A malformed file adds nothing, the others stay.
    env_.root().writeFile("/etc/registry/30-bad.plist", "not a plist");
    // An entry without a class is dropped, so rewriting the file this way also takes the earlier
    // Extra entry away.
    writeTree("20-extra.plist", R"({"entries": [{"name": "no class"}]})");
    EXPECT_EQ(service("Extra"), 0u);
    registry::Handle audio = service("CorvaneEmbeddedAudio");
    EXPECT_NE(audio, 0u);
    registry::release(audio);
}

TEST_F(RegistryTest, PropertiesReadSetAndFail) {
    // A path without a plane name is looked up in the service plane; disp0 is in no other.
    registry::Handle panel = registry::entryFromPath("/arm-io/disp0");
    Value::Dictionary props;
    ASSERT_EQ(registry::entryProperties(panel, props), registry::kSuccess);
    // 5000000000 does not fit in 32 bits and so takes 8 bytes, while 7 takes 4. A floating-point
    // number takes 8.
    EXPECT_EQ(registry::numberSize(props["big"]), 8u);
    EXPECT_EQ(registry::numberSize(Value(7)), 4u);
    EXPECT_EQ(registry::numberSize(Value(1.5)), 8u);

    EXPECT_EQ(registry::setEntryProperty(panel, "brightness", Value(3)), registry::kSuccess);
    EXPECT_EQ(registry::entryProperty(panel, "brightness"), Value(3));

    registry::testkit::failProperty("Panel", "name");
    registry::testkit::failProperties("Panel");
    EXPECT_FALSE(registry::entryProperty(panel, "name"));
    // The failure of single reads goes by class and key, so another key of the same entry still
    // answers. The failure of the whole-property read does not touch single reads.
    EXPECT_EQ(registry::entryProperty(panel, "brightness"), Value(3));
    EXPECT_EQ(registry::entryProperties(panel, props), registry::kError);
    registry::release(panel);

    // Read hooks answer in front of the entry, or make a property missing.
    uint64_t hook = registry::addReadHook(
        [](const registry::EntryInfo &info, std::string_view key, bool &missing) -> std::optional<Value> {
            // Returning nothing with `missing` left alone passes the read on to the entry's own
            // value.
            if (!info.conformsTo("CorvaneEmbeddedAudio") || key != "Ping")
                return std::nullopt;
            if (info.name == "audio0")
                missing = true;
            return info.name == "audio1" ? std::optional<Value>(Value(false)) : std::nullopt;
        });
    auto audio = registry::matchingServices(registry::serviceMatching("CorvaneEmbeddedAudio"));
    // Tests that there is no value at all. The stored Ping of audio0 is false, and an answer
    // holding false would fail here.
    EXPECT_FALSE(registry::entryProperty(audio[0], "Ping"));
    EXPECT_EQ(registry::entryProperty(audio[1], "Ping"), Value(false));
    registry::removeHook(hook);
    // The hook answered in front of the stored value without changing it, so true is back once the
    // hook is gone.
    EXPECT_EQ(registry::entryProperty(audio[1], "Ping"), Value(true));
    for (auto h : audio)
        registry::release(h);
    EXPECT_FALSE(registry::entryProperty(0, "Ping"));
}

// The one-pass search keeps the entry-by-entry walk's answers: a hook scoped to a class answers for
// its entries in their place, a set is seen by the next search, and the order is the tree's.
TEST_F(RegistryTest, ThePlaneSearchReadsHookedEntriesInPlaceAndSeesSets) {
    // An empty `wanted` keeps every entry that has a "name" property. searchPlane counts matches
    // beyond the capacity too, so the loop below is in bounds only because this tree has fewer
    // entries than the 8 places.
    auto search = [](const std::string &wanted) {
        std::vector<registry::Handle> found(8);
        auto kept = registry::searchPlane(
            registry::kServicePlane, "name",
            [&](const Value &value) { return wanted.empty() || value == Value(wanted); }, found.data(),
            found.size());
        std::vector<std::string> names;
        for (size_t i = 0; i < kept.value_or(0); ++i) {
            names.push_back(registry::entryName(found[i]));
            registry::release(found[i]);
        }
        return names;
    };
    using Names = std::vector<std::string>;
    // audio0, audio1 and mipi have an entry name but no "name" property, so the search passes over
    // them. disp0 is listed by its entry name, though its property says "lcd".
    EXPECT_EQ(search(""), (Names{"arm-io", "vibrator", "disp0"}));
    EXPECT_EQ(search("vibrator"), Names{"vibrator"});

    uint64_t scoped = registry::addReadHook(
        [](const registry::EntryInfo &, std::string_view key, bool &missing) -> std::optional<Value> {
            if (key == "name")
                missing = true;
            return std::nullopt;
        },
        "Haptic");
    // A hook scoped to a class does not count here; only one added without a class does, as the
    // end of the test shows.
    EXPECT_FALSE(registry::hasReadHooks());
    // The entry of the hooked class is put aside and asked through the hook, which makes its name
    // missing, so it drops out while the others stay.
    EXPECT_EQ(search(""), (Names{"arm-io", "disp0"}));
    registry::removeHook(scoped);
    scoped = registry::addReadHook(
        [](const registry::EntryInfo &info, std::string_view key, bool &) -> std::optional<Value> {
            // The hook must be asked for entries of its own class alone.
            EXPECT_EQ(info.className, "Panel");
            return key == "name" ? std::optional<Value>(Value("panel")) : std::nullopt;
        },
        "Panel");
    // disp0 is now asked after the pass but still comes third, because the two lists are merged by
    // tree position.
    EXPECT_EQ(search(""), (Names{"arm-io", "vibrator", "disp0"}));
    EXPECT_EQ(search("panel"), Names{"disp0"});
    // The search sees the hook's "panel" in place of the stored "lcd", which matches again once
    // the hook is removed.
    EXPECT_EQ(search("lcd"), Names{});
    registry::removeHook(scoped);
    EXPECT_EQ(search("lcd"), Names{"disp0"});

    registry::Handle vibrator = service("Haptic");
    // The column of "name" was made with the tree and still holds "vibrator". The set has to make
    // it out of date, or the next search would miss the new value.
    ASSERT_EQ(registry::setEntryProperty(vibrator, "name", Value("buzzer")), registry::kSuccess);
    registry::release(vibrator);
    EXPECT_EQ(search("vibrator"), Names{});
    // Only the property changed; the entry's own name is still vibrator.
    EXPECT_EQ(search("buzzer"), Names{"vibrator"});

    uint64_t everywhere = registry::addReadHook(
        [](const registry::EntryInfo &, std::string_view, bool &) { return std::optional<Value>(); });
    EXPECT_TRUE(registry::hasReadHooks());
    registry::removeHook(everywhere);
    EXPECT_FALSE(registry::hasReadHooks());
}

TEST_F(RegistryTest, DisplayControllerAnswersScriptedReads) {
    registry::Handle mipi = service("CorvaneARMMIPIDSIController");
    // Replies and errors are scripted by the first data byte written as hex text: "B1" answers a
    // command whose data starts with 0xB1.
    ASSERT_EQ(
        registry::setEntryProperty(mipi, "mipi-replies", Value::dictionary({{"B1", Value(Data{1, 2, 3})}})),
        registry::kSuccess);
    ASSERT_EQ(registry::setEntryProperty(mipi, "mipi-errors", Value::dictionary({{"B2", Value(7)}})),
              registry::kSuccess);
    // Sends a command with the wanted byte first in its receive buffer, then reads that same
    // property back as the reply.
    auto read = [&](uint8_t first) {
        Value::Dictionary command{{"mipi-command", Value(0x24)},
                                  {"mipi-receive-data", Value(Data{first, 0})}};
        EXPECT_EQ(registry::setEntryProperties(mipi, command), registry::kSuccess);
        return registry::entryProperty(mipi, "mipi-receive-data");
    };
    EXPECT_EQ(read(0xB1), Value(Data{1, 2, 3}));
    EXPECT_FALSE(read(0xD6)); // nothing scripted: the reply lacks the data
    Value::Dictionary write{{"mipi-command", Value(0x23)}, {"mipi-send-data", Value(Data{0xB2, 0})}};
    // The data starts with 0xB2, so the 7 scripted under "B2" becomes the result of the set.
    EXPECT_EQ(registry::setEntryProperties(mipi, write), 7);
    registry::release(mipi);
}

TEST_F(RegistryTest, ConnectionsAndScalarMethods) {
    registry::Handle connection = 0;
    EXPECT_EQ(registry::serviceOpen(0, 0, connection), registry::kNoService);
    registry::Handle panel = registry::entryFromPath("/arm-io/disp0");
    // The entry's connection lists type 0 only, so type 1 is refused.
    EXPECT_EQ(registry::serviceOpen(panel, 1, connection), registry::kUnsupported);
    ASSERT_EQ(registry::serviceOpen(panel, 0, connection), registry::kSuccess);
    std::vector<uint64_t> out;
    EXPECT_EQ(registry::callScalarMethod(connection, 4, {}, out), registry::kSuccess);
    // The tree gives selector 5 the result 1, which comes back as it is. Selector 9 is not listed
    // and is therefore unsupported.
    EXPECT_EQ(registry::callScalarMethod(connection, 5, {}, out), 1);
    EXPECT_EQ(registry::callScalarMethod(connection, 9, {}, out), registry::kUnsupported);
    uint64_t hook = registry::addMethodHook(
        [](const registry::EntryInfo &, uint32_t selector, const std::vector<uint64_t> &,
           std::vector<uint64_t> &) -> std::optional<registry::KernReturn> {
            return selector == 4 ? std::optional<registry::KernReturn>(registry::kNotPermitted)
                                 : std::nullopt;
        });
    // The hook answers selector 4 in front of the 0 from the tree, on a connection that was opened
    // before the hook was added.
    EXPECT_EQ(registry::callScalarMethod(connection, 4, {}, out), registry::kNotPermitted);
    registry::removeHook(hook);
    EXPECT_EQ(registry::serviceClose(connection), registry::kSuccess);
    // Closing gives the connection's handle back, so a second close finds nothing and the test
    // must not release it as well.
    EXPECT_EQ(registry::serviceClose(connection), registry::kBadArgument);
    registry::Handle vib = registry::entryFromPath("/arm-io/vibrator");
    // vibrator has no connection in the tree, so not even type 0 opens.
    EXPECT_EQ(registry::serviceOpen(vib, 0, connection), registry::kUnsupported);
    registry::release(vib);
    registry::release(panel);
}

TEST_F(RegistryTest, InterestNotificationsTellOfChangesAndTermination) {
    Queue::startMainLoopThread();
    auto queue = Queue::serial("registry-test");
    registry::Handle port = registry::notificationPortCreate();
    registry::notificationPortSetQueue(port, queue);
    registry::Handle panel = registry::entryFromPath("/arm-io/disp0");
    // The callback runs on the queue while the test reads the list from its own thread, so both
    // take this mutex.
    std::mutex mutex;
    std::vector<uint32_t> messages;
    registry::Handle notification = 0;
    ASSERT_EQ(registry::addInterestNotification(
                  port, panel, registry::kGeneralInterest,
                  [&](registry::Handle, uint32_t type) {
                      std::lock_guard lock(mutex);
                      messages.push_back(type);
                  },
                  notification),
              registry::kSuccess);
    registry::setEntryProperty(panel, "x", Value(1));
    // Replaces the tree, which terminates the entries of the old one; the panel handle still
    // belongs to that one.
    registry::reload();
    // The queue is serial, so this empty block runs after the messages already queued, and the
    // list is complete when it returns.
    queue->sync([] {});
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(messages, (std::vector<uint32_t>{registry::kMessagePropertiesChanged,
                                                   registry::kMessageServiceTerminated}));
    }
    registry::release(notification);
    registry::notificationPortDestroy(port);
    registry::release(panel);
}

TEST_F(RegistryTest, PowerSourceEntryShowsTheDeviceFacts) {
    Value facts = Value::dictionary({{"Serial", "BAT-1"}, {"built-in", true}});
    auto bytes = plist::write(facts, plist::Format::XML);
    env_.root().writeFile(Tessivo::kPowerSourcePath, std::string(bytes->begin(), bytes->end()));
    auto matching = registry::serviceMatching("IOPMPowerSource");
    matching[registry::kPropertyMatchKey] = Value::dictionary({{"built-in", true}});
    registry::Handle battery = registry::matchingService(matching);
    ASSERT_NE(battery, 0u);
    EXPECT_EQ(registry::entryProperty(battery, "Serial"), Value("BAT-1"));
    registry::release(battery);
    // The same entry with the other value must not match, which shows that the value is compared
    // and not just the presence of the key.
    matching[registry::kPropertyMatchKey] = Value::dictionary({{"built-in", false}});
    EXPECT_EQ(registry::matchingService(matching), 0u);
}

} // namespace
