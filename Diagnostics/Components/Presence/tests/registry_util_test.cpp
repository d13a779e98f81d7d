// The registry helpers: class-property reads by kind and length, the plane search (counts past the
// capacity, empty names skipped, an iterator invalidated mid-walk, specs that do not fit), values
// to text, and the display panel read with each failure.
#include "fixture.h"

#include <VKRComponentUtil.h>

#include <registry/sources.h>

#include <cstring>

namespace presence_test {

// Shared set-up for the registry tests: small builders describe simulated registry entries,
// entries() loads them, and find() runs a plane search and gives back the handles it returned.
class RegistryUtilTest : public PresenceTest {
protected:
    static Value entry(const char *cls, Value properties) {
        return Value::dictionary({{"class", cls}, {"properties", std::move(properties)}});
    }
    // The name is stored as data with its terminating zero included, so "arm" takes four bytes.
    static Value named(const char *name) {
        std::string bytes(name);
        return entry("Node",
                     Value::dictionary({{"name", Value(platform::Data(bytes.begin(), bytes.end() + 1))}}));
    }
    void entries(std::initializer_list<Value> list) {
        hardware::Simulator::shared().load(
            Value::dictionary({{"registry", Value::dictionary({{"entries", Value::array(list)}})}}));
    }
    // Returns the search's own answer and leaves the match count in count. The handles are
    // released before returning, so a test may compare the count but must not use the handles.
    int find(const char *spec, const char *value, int capacity, int &count,
             std::vector<registry::Handle> &handles) {
        // At least one slot is kept, so data() points at real storage even for a capacity of 0.
        handles.assign(static_cast<size_t>(std::max(capacity, 1)), 0);
        int answer = VKRRegistryFindEntries(spec, value, handles.data(), capacity, &count);
        // The count can exceed the capacity (three matches with room for one), so the loop stops
        // at the smaller of the two; going by count alone would read past the vector.
        for (int i = 0; i < std::min(count, capacity); ++i)
            registry::release(handles[static_cast<size_t>(i)]);
        return answer;
    }
};

TEST_F(RegistryUtilTest, ClassPropertiesByKindAndLength) {
    entries({entry(
        "Thing",
        Value::dictionary(
            {{"seven", 7}, {"real", 1.5}, {"text", "abc"}, {"data", Value(platform::Data(10, 0x41))}}))});
    // An integer comes back as four bytes, lowest first: 7 gives 7, 0, 0, 0.
    EXPECT_EQ(VKRComponentUtil::getIORegistryClass("Thing", "seven", std::nullopt),
              (platform::Data{7, 0, 0, 0}));
    // A fractional number has no byte form here: the read yields nothing and logs the reason.
    EXPECT_FALSE(VKRComponentUtil::getIORegistryClass("Thing", "real", std::nullopt));
    EXPECT_TRUE(logged("Unsupported type from ioreg\n"));
    // Text comes back as its characters alone, with no terminating zero.
    EXPECT_EQ(VKRComponentUtil::getIORegistryClass("Thing", "text", std::nullopt),
              (platform::Data{'a', 'b', 'c'}));
    // The length is an upper bound, not a demand: ten stored bytes asked for with 17 give all ten,
    // and with 4 are cut to four.
    EXPECT_EQ(VKRComponentUtil::getIOregData("Thing", "data", 17, std::nullopt)->size(), 10u);
    EXPECT_EQ(VKRComponentUtil::getIOregData("Thing", "data", 4, std::nullopt)->size(), 4u);
    EXPECT_TRUE(logged("   Got CFData"));
    EXPECT_FALSE(VKRComponentUtil::getIOregData("Thing", "missing", 4, std::nullopt));
    EXPECT_TRUE(logged("ioreg entry missing does not exist\n"));
    EXPECT_FALSE(VKRComponentUtil::getIOregData("Other", "data", 4, std::nullopt));
    EXPECT_TRUE(logged("IO service for Other not found\n"));
    // Class and property both exist, so it is the last argument, matched by nothing in this
    // registry, that makes the read come back empty.
    EXPECT_FALSE(VKRComponentUtil::getIOregData("Thing", "data", 4, std::string("nobody")));
}

TEST_F(RegistryUtilTest, PlaneSearch) {
    entries({named("arm"), named("vibrator"), entry("Node", Value::dictionary({{"name", ""}})),
             named("vibrator"), named("vibrator")});
    int count = 0;
    std::vector<registry::Handle> handles;
    EXPECT_EQ(find("IOService:name", "vibrator", 30, count, handles), 0);
    EXPECT_EQ(count, 3); // the empty name is skipped, the walk goes on
    // With room for a single handle the answer is still 0 and the count still 3: it tells how many
    // entries matched, not how many handles were written.
    EXPECT_EQ(find("IOService:name", "vibrator", 1, count, handles), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(find("name", "vib", 30, count, handles), 0); // the device tree; a shorter value does not match
    EXPECT_EQ(count, 0);
    // A null value accepts whatever name an entry has, so four of the five entries count; the one
    // with the empty name is still left out.
    EXPECT_EQ(find("name", nullptr, 30, count, handles), 0);
    EXPECT_EQ(count, 4);
    // Names longer than their slots are refused, not cut.
    EXPECT_EQ(find((std::string(65, 'p') + ":name").c_str(), "x", 30, count, handles), 1);
    // The previous call overfills the plane part before the colon with 65 characters, this one the
    // property part after it with 129.
    EXPECT_EQ(find(("IOService:" + std::string(129, 'n')).c_str(), "x", 30, count, handles), 1);
    EXPECT_EQ(VKRRegistryFindEntries(nullptr, "x", handles.data(), 1, &count), 1);
    // Just the prefix is compared, so moving code in the source does not break the test.
    EXPECT_TRUE(logged("FILE: VKRComponentUtil.cpp, LINE#: "));
}

TEST_F(RegistryUtilTest, AnIteratorInvalidatedMidWalkStartsAgain) {
    entries({named("arm"), named("vibrator"), named("lcd"), named("vibrator")});
    bool invalidated = false;
    // The hook runs on a property read and pulls the registry from under the walk. Returning no
    // value lets the read go on to the entry's own property.
    uint64_t hook = registry::addReadHook(
        [&](const registry::EntryInfo &, std::string_view, bool &) -> std::optional<Value> {
            // Reloading once is enough; doing it on each read would invalidate every new walk as
            // well.
            if (!invalidated) {
                invalidated = true;
                registry::reload();
            }
            return std::nullopt;
        });
    int count = 0;
    std::vector<registry::Handle> handles;
    EXPECT_EQ(find("IOService:name", "vibrator", 30, count, handles), 0);
    // Both vibrators must be found after the restart, neither lost nor counted twice.
    EXPECT_EQ(count, 2);
    // Without this check a hook that never ran would let the count of 2 pass for nothing.
    EXPECT_TRUE(invalidated);
    // The hook refers to a local variable, so it has to go before the test returns.
    registry::removeHook(hook);
}

TEST_F(RegistryUtilTest, ValuesToText) {
    // Eight bytes leave room for seven characters and the terminating zero.
    char text[8];
    VKRCFValueToText(std::nullopt, text, sizeof text);
    EXPECT_STREQ(text, "?");
    // Data is read as a C string: the zero after "ab" ends the text and the "c" is lost.
    VKRCFValueToText(Value(platform::Data{'a', 'b', 0, 'c'}), text, sizeof text);
    EXPECT_STREQ(text, "ab");
    // Data that is too long is cut to fit, twenty characters to seven, unlike the text value
    // further down, which becomes "?" as a whole.
    VKRCFValueToText(Value(platform::Data(20, 'z')), text, sizeof text);
    EXPECT_STREQ(text, "zzzzzzz");
    VKRCFValueToText(Value(true), text, sizeof text);
    EXPECT_STREQ(text, "1");
    VKRCFValueToText(Value(-42), text, sizeof text);
    EXPECT_STREQ(text, "-42");
    VKRCFValueToText(Value("far too long"), text, sizeof text);
    EXPECT_STREQ(text, "?");
    uint8_t bytes[8];
    // The length works both ways: the room available going in, the bytes written coming out.
    size_t length = 2;
    EXPECT_EQ(VKRCFValueCopyBytes(Value(7), bytes, &length), 1); // a 4-byte number in 2
    length = sizeof bytes;
    // 2 to the power 40 does not fit four bytes, so the number takes eight and fills the buffer
    // exactly.
    EXPECT_EQ(VKRCFValueCopyBytes(Value(int64_t(1) << 40), bytes, &length), 0);
    EXPECT_EQ(length, 8u);
}

TEST_F(RegistryUtilTest, DisplayPanelRead) {
    install("phone");
    auto panel = VKRDisplayPanelRead();
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->size(), 12u);
    EXPECT_EQ((*panel)[0], 0x42); // byte 1 of the first reply
    EXPECT_EQ((*panel)[1], 2);
    EXPECT_EQ((*panel)[11], 12);

    // One way for the panel read to fail: the replies and errors the simulated controller gives,
    // keyed by command, and the log line expected.
    struct Failure {
        Value replies;
        Value errors;
        const char *line;
    };
    // The write of B2 fails with the given 5; with D6 alone answered the first read fails, and
    // with B1 alone answered the second does.
    const Failure failures[] = {
        {Value::dictionary(), Value::dictionary({{"B2", 5}}), "mipi write failed with 5\n"},
        {Value::dictionary({{"D6", Value(platform::Data(16, 1))}}), Value::dictionary(),
         "mipi read 1 failed with"},
        {Value::dictionary({{"B1", Value(platform::Data(16, 1))}}), Value::dictionary(),
         "mipi read 2 failed with"},
    };
    for (const auto &f : failures) {
        // Only the registry part of the installed phone is replaced, so each pass sees one
        // controller with this case's replies and errors.
        hardware::Simulator::shared().set(
            "registry",
            Value::dictionary(
                {{"entries", Value::array({Value::dictionary(
                                 {{"class", kVKRDisplayControllerClass},
                                  {"properties", Value::dictionary({{"mipi-replies", f.replies},
                                                                    {"mipi-errors", f.errors}})}})})}}));
        EXPECT_FALSE(VKRDisplayPanelRead()) << f.line;
        EXPECT_TRUE(logged(f.line)) << f.line;
    }
    // An empty registry has no controller at all, which is a failure before any command is sent.
    hardware::Simulator::shared().set("registry", Value::dictionary());
    EXPECT_FALSE(VKRDisplayPanelRead());
    EXPECT_TRUE(logged("Failed to find the CorvaneARMMIPIDSIController instance\n"));
}

} // namespace presence_test
