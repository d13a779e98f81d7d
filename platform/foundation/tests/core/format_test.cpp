/*
 * Covers the printf-style formatter and its extra %@ directive, which prints objects. The tables
 * hold finished results beside the expected text, so formatting happens while a table is built and
 * the loop merely compares. Arguments keep their C++ types, which lets %s take a std::string and
 * lets a debug build detect a directive that does not fit.
 */
#include <foundation/format.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

using platform::Error;
using platform::format;
using platform::Value;

namespace {
// Has a description method and no other way to be printed, so %@ must find that method, both on
// the object and through a shared_ptr.
struct Described {
    std::string description() const { return "<described>"; }
};
} // namespace

TEST(Format, PrintfDirectives) {
    // The directive sets the width a number is cut to: 300 as %hhd leaves 300 - 256 = 44, 70000 as
    // %hd leaves 70000 - 65536 = 4464, and -1 as %u or %x keeps 32 bits. A * takes its width or
    // precision from the arguments first, and 2.25 at one digit is a tie that goes to the even
    // 2.2. Unknown directives and a trailing percent sign are copied unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {format("%d|%i", 42, -7), "42|-7"},
        {format("%5d|%-5d|%05d|%+d|% d", 42, 42, 42, 42, 42), "   42|42   |00042|+42| 42"},
        {format("%u", -1), "4294967295"},
        {format("%lu", -1L), "18446744073709551615"},
        {format("%ld|%lld", std::numeric_limits<int64_t>::min(), 1LL << 40),
         "-9223372036854775808|1099511627776"},
        {format("%llu", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {format("%llx|%x|%X|%#x|%o", 0xDEADBEEFCAFEULL, 255, 255, 255, 8), "deadbeefcafe|ff|FF|0xff|10"},
        {format("%02X%02X", 0x0A, 0xFF), "0AFF"},
        {format("%02x", static_cast<uint8_t>(0xB)), "0b"},
        {format("%x", -1), "ffffffff"},
        {format("%hhd|%hd", 300, 70000), "44|4464"},
        {format("%zu|%qd", size_t{7}, 8LL), "7|8"},
        {format("%s|%s|%.2s|%5s|%-5s|", "abc", std::string("def"), "xyz", "ab", "ab"),
         "abc|def|xy|   ab|ab   |"},
        {format("%s", static_cast<const char *>(nullptr)), "(null)"},
        {format("%f|%.2f|%8.3f|%g|%g|%e", 1.5, 3.14159, 2.0, 0.0001, 1e20, 12345.678),
         "1.500000|3.14|   2.000|0.0001|1e+20|1.234568e+04"},
        {format("%c%c", 'O', 75), "OK"},
        {format("100%% %d%%", 5), "100% 5%"},
        {format("%*d|%-*d|%.*f", 4, 7, 3, 7, 1, 2.25), "   7|7  |2.2"},
        {format("%2$@ %1$@", "world", "hello"), "hello world"},
        {format("no directives"), "no directives"},
        {format("%y trailing %"), "%y trailing %"},
    };
    for (const auto &[got, expected] : cases)
        EXPECT_EQ(got, expected);
}

TEST(Format, PointerDirective) {
    int x = 0;
    char expected[32];
    // The expected text is built from an integer since C libraries print %p differently, above all
    // for null. "0x", sixteen digits and the NUL fit in the 32 bytes.
    std::snprintf(expected, sizeof expected, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&x)));
    EXPECT_EQ(format("%p", &x), expected);
    EXPECT_EQ(format("%p", nullptr), "0x0");
}

TEST(Format, ObjectDirective) {
    // Empty holders of any kind here print (null). Inside collections a string with a space is
    // quoted and a plain word is not. A date drops its half second, and bool prints as 1 or 0.
    // Padding counts characters, not bytes: the two-byte é gets five spaces to fill six columns.
    const std::pair<std::string, std::string> cases[] = {
        {format("%@", "text"), "text"},
        {format("%@", std::string("text")), "text"},
        {format("%@|%@|%@", 42, 18446744073709551615ull, -3), "42|18446744073709551615|-3"},
        {format("%@|%@|%@", 1.0, 0.5, 1e100), "1|0.5|1e+100"},
        {format("%@|%@", true, false), "1|0"},
        {format("%@", Value::null()), "(null)"},
        {format("%@", nullptr), "(null)"},
        {format("%@|%@", Value(platform::Date{0}), platform::Date{86400.5}),
         "2001-01-01 00:00:00 +0000|2001-01-02 00:00:00 +0000"},
        {format("%@", Value::array({1, "a b"})), "(\n    1,\n    \"a b\"\n)"},
        {format("%@", Value::dictionary({{"k", "v"}})), "{\n    k = v;\n}"},
        {format("%@", Error::make("D", 5, "broke")), "Error Domain=D Code=5 \"broke\""},
        {format("%@", Described{}), "<described>"},
        {format("%@", std::make_shared<Described>()), "<described>"},
        {format("%@", std::shared_ptr<Described>()), "(null)"},
        {format("%@", std::optional<int>()), "(null)"},
        {format("%@", std::optional<int>(4)), "4"},
        {format("[%6@][%-6@]", "ab", "\xC3\xA9"), "[    ab][\xC3\xA9     ]"},
    };
    for (const auto &[got, expected] : cases)
        EXPECT_EQ(got, expected);
}

// Inserted text is not scanned again, so external text belongs in an argument; as the first
// parameter its percent signs would be parsed.
TEST(Format, MessageTextIsNeverAFormat) {
    // A message with directives in it, passed as an argument, prints as written.
    EXPECT_EQ(format("%@", "50% %d %s %n"), "50% %d %s %n");
}

#ifndef NDEBUG
TEST(FormatDeathTest, MismatchedDirectiveAssertsInDebug) {
    // The statement runs in a child process that has to die with this message, and the check
    // exists just in builds with assertions on.
    EXPECT_DEATH((void)format("%d", "text"), "does not match");
    EXPECT_DEATH((void)format("%d %d", 1), "fewer arguments");
}
#endif
