// Ruinscroll in process: the name patterns, the age limit and the per-application limit.
#include <Ruinscroll/SDQRuinscrollExtension.h>

#include <ExtensionsCommon/crash_logs.h>
#include <Sondex/testing.h>
#include <SondexStandins/process_test.h>

#include <foundation/clock.h>

#include <gtest/gtest.h>

#include <algorithm>

using platform::Value;
using sondex_testing::writeDatedFile;

namespace {

class RuinscrollTest : public ::testing::Test {
protected:
    void SetUp() override { Sondex::testkit::setHostName("phone"); }

    // A log in the user crash-log folder, `ageSeconds` old by both dates.
    void log(const std::string &name, double ageSeconds = 60) {
        const std::string path = std::string(kSDQUserCrashLogFolder) + "/" + name;
        platform::Date date{platform::Clock::now().secondsSinceReferenceDate - ageSeconds};
        writeDatedFile(path, name, date);
        Sondex::testkit::setCreationDate(path, date);
    }
    static std::vector<std::string> names(const SDQAttachmentArray &answer) {
        std::vector<std::string> out;
        for (const auto &item : SDQFlattenAttachments(answer))
            out.push_back(item->path.lastPathComponent());
        return out;
    }
    static Value displayNames(std::initializer_list<const char *> names) {
        Value::Array list;
        for (const char *name : names)
            list.emplace_back(name);
        return Value::dictionary({{SDQExtensionAttachmentsParamDisplayNameKey, Value(std::move(list))}});
    }

    testing_support::DeviceEnvironment env_;
    std::shared_ptr<SDQRuinscrollExtension> extension_ = SDQRuinscrollExtension::make();
};

TEST_F(RuinscrollTest, SevenLogsOfOneApplicationGiveTheFiveNewestAndTwoRemoveLines) {
    for (int i = 1; i <= 7; ++i)
        log("Notes_2026-01-0" + std::to_string(i) + "_phone.ips", 1000.0 * (8 - i)); // 7 is the newest
    auto collected = names(extension_->attachmentsWithParams(Value::dictionary()));
    EXPECT_EQ(collected, (std::vector<std::string>{"Notes_2026-01-03_phone.ips", "Notes_2026-01-04_phone.ips",
                                                   "Notes_2026-01-05_phone.ips", "Notes_2026-01-06_phone.ips",
                                                   "Notes_2026-01-07_phone.ips"}));
    EXPECT_EQ(env_.log().count("Remove: "), 2u);
    EXPECT_TRUE(env_.log().contains("Remove: Notes_2026-01-01_phone.ips"));
    EXPECT_EQ(names(extension_->attachmentList()).size(), 7u);
}

TEST_F(RuinscrollTest, NamesStartingWithAnUnderscoreOrAHyphenShareTheEmptyShortName) {
    EXPECT_EQ(SDQRuinscrollExtension::getShortname("_x_phone.ips"), "");
    EXPECT_EQ(SDQRuinscrollExtension::getShortname("-y"), "");
    EXPECT_EQ(SDQRuinscrollExtension::getShortname("Maps-2026_phone.ips"), "Maps");
    EXPECT_EQ(SDQRuinscrollExtension::getShortname("plain"), "plain");
    for (int i = 0; i < 4; ++i) {
        log("_" + std::to_string(i) + "_phone.ips", 10.0 * i);
        log("-" + std::to_string(i) + "_phone.ips", 10.0 * i + 5);
    }
    EXPECT_EQ(names(extension_->attachmentsWithParams(Value::dictionary())).size(), 5u);
    EXPECT_EQ(env_.log().count("Remove: "), 3u);
}

TEST_F(RuinscrollTest, MemoryKillReportsAreNeverAgedCountOnceAndShareTheirShortName) {
    log("SkarveEvent-2020-01-01_phone.ips", 400 * 86400.0);
    log("Maps_old_phone.ips", 4 * 86400.0);
    log("Maps_new_phone.ips", 60);
    log("Mail_new_phone.ips", 60);
    // Two names: the memory-kill report once, the old Maps log aged out.
    auto collected = names(extension_->attachmentsWithParams(displayNames({"Maps", "Mail"})));
    EXPECT_EQ(collected, (std::vector<std::string>{"Maps_new_phone.ips", "SkarveEvent-2020-01-01_phone.ips",
                                                   "Mail_new_phone.ips"}));
    for (int i = 0; i < 6; ++i)
        log("SkarveEvent-" + std::to_string(i) + ".ips", 10.0 * i);
    auto kills = names(extension_->attachmentsWithParams(displayNames({"Nothing"})));
    EXPECT_EQ(std::count_if(kills.begin(), kills.end(),
                            [](const auto &n) { return n.rfind("SkarveEvent", 0) == 0; }),
              5);
}

TEST_F(RuinscrollTest, ResourceExceptionReportsOnlyWithADisplayName) {
    log("ExcResource_Maps_phone.ips");
    log("Maps_crash_phone.ips");
    EXPECT_EQ(names(extension_->attachmentsWithParams(Value::dictionary())),
              (std::vector<std::string>{"Maps_crash_phone.ips"}));
    EXPECT_EQ(names(extension_->attachmentsWithParams(displayNames({"ExcResource"}))),
              (std::vector<std::string>{"ExcResource_Maps_phone.ips"}));
}

TEST_F(RuinscrollTest, HostAndDisplayNamesMatchOnlyThemselves) {
    Sondex::testkit::setHostName("a.b+c");
    log("Maps_1_a.b+c.ips");
    log("Maps_2_aXbbc.ips"); // what the host name would match as a pattern
    log("(x_3_a.b+c.ips");
    EXPECT_EQ(names(extension_->attachmentList()),
              (std::vector<std::string>{"(x_3_a.b+c.ips", "Maps_1_a.b+c.ips"}));
    EXPECT_EQ(names(extension_->attachmentsWithParams(displayNames({"(x"}))),
              (std::vector<std::string>{"(x_3_a.b+c.ips"}));
}

TEST_F(RuinscrollTest, UnusableDisplayNamesAreLeftOutAndLogged) {
    log("Maps_1_phone.ips");
    Value::Array list{Value(""), Value(std::string(256, 'a')), Value(int64_t(3)), Value("Maps")};
    auto collected = names(extension_->attachmentsWithParams(
        Value::dictionary({{SDQExtensionAttachmentsParamDisplayNameKey, Value(std::move(list))}})));
    EXPECT_EQ(collected, (std::vector<std::string>{"Maps_1_phone.ips"}));
    EXPECT_TRUE(env_.log().contains("Ignoring 3 of the display names"));
}

} // namespace
