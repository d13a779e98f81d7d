// Syslog: the lines it writes, the empty log, a write that fails, and the program under xpclaunch.
#include <Syslog/SDQSyslogExtension.h>
#include <Syslog/syslog_lines.h>

#include <SondexStandins/process_test.h>

#include <foundation/device_root.h>
#include <foundation/files.h>

#include <gtest/gtest.h>

#include <cstdlib>

using platform::Value;

namespace {

class SyslogTest : public ::testing::Test {
protected:
    // Fixes the zone and locale that the expected dates are written in. The extension member
    // already exists by now, but it reads both when it formats a date, not when it is made.
    SyslogTest() {
        ::setenv("TZ", "UTC", 1);
        ::setenv("DEVICE_LOCALE", "en_US", 1);
    }
    ~SyslogTest() override {
        ::unsetenv("TZ");
        ::unsetenv("DEVICE_LOCALE");
    }
    // Gives the collected file's text, or a bracketed note such as "<0 items>", so that a test can
    // compare every outcome with a single string.
    std::string collect() {
        auto items = SDQFlattenAttachments(extension_->attachmentsWithParams(Value::dictionary()));
        if (items.size() != 1)
            return "<" + std::to_string(items.size()) + " items>";
        EXPECT_EQ(items[0]->path.deletingLastPathComponent().path(), "/tmp");
        // The name is built a second time here, so the two match if the clock has not moved by a
        // hundredth of a second since the collection.
        EXPECT_EQ(items[0]->path.lastPathComponent(),
                  "syslog." + SDQSyslogExtension::uniqueDateString() + ".log");
        auto bytes = platform::files::readFile(items[0]->devicePath());
        return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : "<unreadable>";
    }
    testing_support::DeviceEnvironment env_;
    std::shared_ptr<SDQSyslogExtension> extension_ = SDQSyslogExtension::make();
};

TEST_F(SyslogTest, TheLinesOfTheStoreWithNullForWhatARecordLacks) {
    // The tabbed line continues the record before it and keeps its line break but not its tab. The
    // line of no record has just a message: its missing time reads 0, which is Thursday 1 January
    // 1970. The bytes 0xFF and 0xE9 check the repair in a message and in a sender.
    env_.root().writeFile("/private/var/log/system.log", "Jan  1 00:00:05 Maps[42] <Warning>: lost\n"
                                                         "\tits way\n"
                                                         "a line of no record\n"
                                                         "Jan  1 00:00:06 Mail[7] <Notice>: bad \xff byte\n"
                                                         "Jan  1 00:00:07 M\xe9l[8] <Notice>: sender\n");
    EXPECT_EQ(collect(), "Thu 01/01 00:00:05 Maps[42]: lost\n"
                         "its way\n"
                         "Thu 01/01 00:00:00 (null)[(null)]: a line of no record\n"
                         "Thu 01/01 00:00:06 Mail[7]: bad \xEF\xBF\xBD byte\n"
                         "Thu 01/01 00:00:07 M\xEF\xBF\xBDl[8]: sender\n");
    EXPECT_EQ(SDQSyslogSeconds(std::nullopt), 0);
    // One trailing letter makes the whole text count as no number; the leading 12 is not used.
    EXPECT_EQ(SDQSyslogSeconds(std::string("12x")), 0);
    // This is midnight UTC on 1 January 2026, a plain value that must come through unchanged.
    EXPECT_EQ(SDQSyslogSeconds(std::string("1767225600")), 1767225600);
}

// The exact comparison also shows that no newline follows the text.
TEST_F(SyslogTest, AnEmptyStoreGivesTheEmptyText) { EXPECT_EQ(collect(), "---- SYSLOG IS EMPTY ----"); }

TEST_F(SyslogTest, AFailedWriteGivesNoItemAndALevelFourLine) {
    // A file where the temporary folder should be (tests may run as the superuser, whom modes do
    // not stop).
    ASSERT_TRUE(platform::files::removeItem("/private/tmp").ok());
    // With a plain file at this path the unique temporary file cannot be created, so the write
    // fails before the store is searched.
    env_.root().writeFile("/private/tmp", "not a folder");
    EXPECT_EQ(collect(), "<0 items>");
    EXPECT_TRUE(env_.log().contains("Syslog write failed: "));
}

class SyslogProcessTest : public sondex_testing::ExtensionProcessTest {};

TEST_F(SyslogProcessTest, TheProgramWritesTheSystemLogForTheHost) {
    env_.root().writeFile("/private/var/log/system.log", "Jan  1 00:00:05 Maps[42] <Warning>: lost\n");
    startProgramsNamed({"Syslog"});
    auto items = sondex_standins::gather("com.corvane.Sondex.Syslog");
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    auto bytes = platform::files::readFile((*items)[0]->devicePath());
    ASSERT_TRUE(bytes.ok());
    const std::string text(bytes->begin(), bytes->end());
    // The date is left out of the search because this fixture does not set the zone and locale,
    // unlike the one above.
    EXPECT_NE(text.find(" Maps[42]: lost\n"), std::string::npos) << text;
}

} // namespace
