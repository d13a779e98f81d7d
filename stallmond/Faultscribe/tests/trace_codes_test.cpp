// The trace listing's codes file: the line forms that give a code, those that are skipped, the
// sorted lookup, and files that hold none.
#include "fixture.h"

#include <Faultscribe/trace_codes.h>

namespace faultscribe_tests {

namespace {

using Faultscribe::TraceCodes;

class TraceCodesTest : public ReportTest {};

TEST_F(TraceCodesTest, LinesGiveSortedCodesOrAreSkipped) {
    std::vector<size_t> skipped;
    // Codes are read as hexadecimal with or without "0x", and the name runs to the line's end
    // without its carriage return. A zero code, a blank name, a non-number and a value wider than
    // 32 bits are skipped.
    auto table = TraceCodes::parse("0x01400000\tMACH_SCHED\n"
                                   "  \t3010090 VFS_LOOKUP with spaces\r\n"
                                   "\n"
                                   "0x0 zero\n"
                                   "0x7000004   \t\n"
                                   "zz no code\n"
                                   "0x100000000 too wide\n"
                                   "0xFFFFFFFF last",
                                   &skipped);
    ASSERT_EQ(table.codes().size(), 3u);
    EXPECT_EQ(table.codes()[0].code, 0x01400000u);
    EXPECT_EQ(table.codes()[1].code, 0x03010090u);
    EXPECT_EQ(table.name(0x03010090), "VFS_LOOKUP with spaces");
    EXPECT_EQ(table.name(0xFFFFFFFF), "last");
    EXPECT_EQ(table.name(0x7000004), std::nullopt);
    EXPECT_EQ(skipped, (std::vector<size_t>{4, 5, 6, 7}));
    auto longName = TraceCodes::parse("1 " + std::string(100, 'n') + "\n");
    // Names are cut to 79 characters.
    EXPECT_EQ(longName.name(1)->size(), 79u);
}

TEST_F(TraceCodesTest, FilesWithoutCodes) {
    std::string error;
    EXPECT_FALSE(TraceCodes::readFile("/var/tmp/none", &error));
    EXPECT_EQ(error, "Failed to open code description file /var/tmp/none\n");
    env_.root().writeFile("/var/tmp/empty", "");
    EXPECT_FALSE(TraceCodes::readFile("/var/tmp/empty", &error));
    EXPECT_EQ(error, "Error: Zero sized file: /var/tmp/empty\n");
    // With a newline as its first byte the file counts as having no codes, although a code line
    // follows.
    env_.root().writeFile("/var/tmp/one", "\n0x1 only after the first byte");
    EXPECT_FALSE(TraceCodes::readFile("/var/tmp/one", &error));
    EXPECT_EQ(error, "Error: No codes in /var/tmp/one\n");
    // The codes stand in falling order here, so finding 1 depends on the table being sorted after
    // reading.
    env_.root().writeFile("/var/tmp/two", "0x2 b\n0x1 a\n");
    auto table = TraceCodes::readFile("/var/tmp/two", &error);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->name(1), "a");
}

} // namespace

} // namespace faultscribe_tests
