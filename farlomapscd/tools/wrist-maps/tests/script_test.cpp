/*
 * Checks the script reader alone, with no connection or paired device. Good scripts are parsed and
 * their steps compared field by field; bad ones go through expectRefused, which looks for a
 * fragment of the error text. Write-back steps are followed into the change they carry, because
 * that is built while the script is read.
 */
#include <WristMaps/script.h>

#include <Hendrow/records.h>

#include <gtest/gtest.h>

namespace {

// Each script is refused with an error naming the fragment.
void expectRefused(std::initializer_list<std::pair<const char *, const char *>> scripts) {
    for (const auto &[text, named] : scripts) {
        auto parsed = wristmaps::parseScript(text);
        // ASSERT leaves this helper, not the calling test: the remaining scripts of the list are
        // skipped and the test goes on, marked failed.
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_NE(parsed.error().localizedDescription().find(named), std::string::npos)
            << text << ": " << parsed.error().localizedDescription();
    }
}

TEST(WristMapsScript, StepsAreReadALineEachAndTheFirstBadLineIsNamed) {
    auto steps = wristmaps::parseScript("# the road\n"
                                        "\n"
                                        "sync silence\n"
                                        "send ping {\"type\": 1000} => reply DATA\n"
                                        "send-compressed url {\"type\": 401} => error FLCServerDomain 5\n"
                                        "send stop {\"type\": 303} => none\n"
                                        "wait 2 FETCHED_TILE\n");
    ASSERT_TRUE(steps.ok()) << steps.error().localizedDescription();
    // Seven lines give five steps: the comment and the blank line add none.
    ASSERT_EQ(steps->size(), 5u);
    EXPECT_EQ((*steps)[0].kind, wristmaps::Step::Kind::Sync);
    EXPECT_EQ((*steps)[0].name, "silence");
    EXPECT_EQ((*steps)[1].name, "ping");
    // The spaces on both sides of the JSON are kept, while the expectation is trimmed.
    EXPECT_EQ((*steps)[1].json, " {\"type\": 1000} ");
    EXPECT_EQ((*steps)[1].expected, "reply DATA");
    EXPECT_TRUE((*steps)[2].compressed);
    EXPECT_EQ((*steps)[2].expected, "error FLCServerDomain 5");
    EXPECT_EQ((*steps)[3].expected, "none");
    EXPECT_EQ((*steps)[4].count, 2u);
    EXPECT_EQ((*steps)[4].line, 7);

    expectRefused({
        {"send ping {}", "line 1"},
        {"send ping {} => maybe", "unknown expectation"},
        {"\nsend ping {} => error FLCServerDomain", "line 2"},
        {"wait 0 FETCHED_TILE", "COUNT"},
        {"sync loudly", "marker"},
        {"jump", "unknown step"},
    });
}

TEST(WristMapsScript, WriteBacksCarryTheWristsPinsOrOneHistoryItem) {
    auto steps =
        wristmaps::parseScript("pins [{\"identifier\": \"P1\", \"droppedPin\": {\"name\": \"Pier\"}}]\n"
                               "history {\"query\": \"cafe\"}\n");
    ASSERT_TRUE(steps.ok()) << steps.error().localizedDescription();
    ASSERT_EQ(steps->size(), 2u);
    EXPECT_EQ((*steps)[0].kind, wristmaps::Step::Kind::WriteBack);
    const auto *pins = (*steps)[0].change["pins"].asArray();
    ASSERT_TRUE(pins && pins->size() == 1);
    // A pin travels as serialized data, so it is decoded before its fields can be compared.
    auto pin = HDWPinStorage::initWithData(*(*pins)[0].asData());
    ASSERT_TRUE(pin);
    // The script gave no type, so this is the default.
    EXPECT_EQ(pin->type, 1);
    EXPECT_EQ(pin->identifier, "P1");
    EXPECT_EQ(pin->droppedPin["name"].textOr(), "Pier");
    EXPECT_EQ((*steps)[1].change["historyItem"]["query"].textOr(), "cafe");

    // The last script is cut-off JSON. The reason is worded by the JSON reader, so the check rests
    // on the line number alone.
    expectRefused({
        {"pins {}", "pins are a list"},
        {"pins [{\"droppedPin\": {}}]", "a pin wants an identifier"},
        {"history []", "a history item is a dictionary"},
        {"history {", "line 1"},
    });
}

} // namespace
