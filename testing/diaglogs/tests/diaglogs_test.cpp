// The log fixtures as installed: offsets become the dates of the device's zone on the platform
// clock, compressed archives arrive byte for byte, every file at its device path.
#include <testing/diaglogs.h>

#include <foundation/clock.h>
#include <foundation/files.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

using platform::Date;

// Sets TZ for one scope and puts the earlier value back at its end. A TZ that was empty beforehand
// ends up unset, as saved_ does not tell the two apart.
class ZoneScope {
public:
    explicit ZoneScope(const char *zone) {
        // Copied into a string before setenv, which may change the storage that getenv points to.
        if (const char *old = std::getenv("TZ"))
            saved_ = old;
        ::setenv("TZ", zone, 1);
    }
    ~ZoneScope() {
        if (saved_.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", saved_.c_str(), 1);
    }

private:
    std::string saved_;
};

TEST(DiagLogs, OffsetsBecomeDatesOfTheDevicesZone) {
    // 2026-01-01 00:00 UTC is still 31 December in Los Angeles.
    const Date newYear = Date::fromUnixSeconds(1767225600);
    struct Case {
        const char *zone;
        const char *text;
        const char *expected;
    };
    // The last case holds near misses that must stay untouched: no digits, a sign alone, a wrong
    // letter after the digits, and an '@' at the very end.
    const Case cases[] = {
        {"UTC", "@0d 10:00,109,x", "2026-01-01 10:00,109,x"},
        {"UTC", "@-13d|@+2d|@15d", "2025-12-19|2026-01-03|2026-01-16"},
        {"America/Los_Angeles", "@0d and @-1d", "2025-12-31 and 2025-12-30"},
        {"UTC", "mail@example.com @d @-d @12x @", "mail@example.com @d @-d @12x @"},
    };
    for (const auto &c : cases) {
        // Made anew for each case, so one case's zone is undone before the next is set.
        ZoneScope zone(c.zone);
        EXPECT_EQ(testing_diaglogs::datedText(c.text, newYear), c.expected) << c.zone << " " << c.text;
    }
}

TEST(DiagLogs, InstallsEveryFileAtItsDevicePath) {
    testing_support::DeviceEnvironment env;
    ZoneScope zone("UTC");
    auto installed = testing_diaglogs::installLogs();
    ASSERT_TRUE(installed.ok()) << installed.error().description();
    // Counts single files, so those within the power log tree add to the three plain logs.
    EXPECT_EQ(*installed, 6u);
    const std::string system = env.root().readFile("/private/var/logs/CorvaneSupport/general.log");
    EXPECT_EQ(system.find('@'), std::string::npos);
    // The expected date comes from datedText() on the same clock and zone, so the check is not
    // tied to a fixed day.
    EXPECT_NE(system.find(testing_diaglogs::datedText("@-13d 10:00:00,116,")), std::string::npos);
    // Finding "\r\n" shows that dating the file left its line ends alone.
    EXPECT_NE(env.root().readFile("/private/var/mobile/Library/Logs/CorvaneSupport/general.log").find("\r\n"),
              std::string::npos);
    EXPECT_TRUE(platform::files::exists("/var/log/QuorvelEvents"));

    // Lies two folders deep, so this also checks that subfolders are created and kept.
    const std::string archive = "older/weekly/ID_0B9C8D7E-1F2A-4B3C-8D4E-5F6A7B8C9D0E.PLSQL.gz";
    std::ifstream shipped(testing_diaglogs::logsFolder() + "/powerlogs/" + archive, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(env.root().readFile("/var/mobile/Library/BatteryLife/Archives/" + archive), bytes);

    // A missing folder must be an error, not a success with 0 files.
    EXPECT_FALSE(testing_diaglogs::installLogs("/nonexistent/diaglogs").ok());
    // A name of no known log is refused rather than left out.
    const std::string odd = env.root().hostPath("/odd");
    env.root().writeFile("/odd/kernel.log", "x");
    EXPECT_FALSE(testing_diaglogs::installLogs(odd).ok());
}

} // namespace
