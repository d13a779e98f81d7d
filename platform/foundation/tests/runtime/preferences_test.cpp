// Preferences: file paths, path-named and global domains, writes shared between processes, corrupt
// files, and the rules for reading a stored value as a type.
#include <foundation/preferences.h>
#include <foundation/user_defaults.h>

#include <foundation/plist.h>
#include <testing/log_capture.h>
#include <testing/temp_device_root.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>

namespace {

using namespace platform;
using namespace platform::preferences;
using testing_support::TempDeviceRootFixture;

// Fixture for the tests that touch files. Its helper looks at the disk directly, so a test can
// tell what was written from what the preferences functions still hold in memory.
class PreferencesTest : public TempDeviceRootFixture {
protected:
    // Parses the file through plist alone, bypassing the preferences functions. Unreadable
    // contents and a root that is no dictionary both come back as an empty dictionary, so an
    // expectation of an empty one could not tell these cases apart.
    Value::Dictionary fileContents(const std::string &devicePath) {
        std::string raw = root().readFile(devicePath);
        auto v = plist::readValue(Data(raw.begin(), raw.end()));
        return v.ok() && v->isDictionary() ? *v->asDictionary() : Value::Dictionary{};
    }
};

// Runs `body` in a child process and waits for it; true when it exited with 0.
template <typename Body> pid_t startChild(Body body) {
    // The parent returns at once with the pid, so several children can run side by side until
    // waitChild collects them. The child works on a copy of the parent's memory and leaves through
    // _exit, which skips static destructors and exit handlers that belong to the parent's test
    // run.
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(body() ? 0 : 1);
    return child;
}

bool waitChild(pid_t child) {
    int status = 0;
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED comes first; a child
    // killed by a signal counts as failed.
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(PreferencesTest, FilePathsFollowUserAndHost) {
    // "homeless" has an empty home field and "nobody" has no line at all. Both must give a path
    // without a home prefix, hence the relative results below.
    root().writeFile("/etc/passwd", "mobile:*:501:501::/var/mobile:/bin/sh\nhomeless:*:502:502:::/bin/sh\n");
    struct Case {
        User user;
        Host host;
        const char *path;
    };
    // ByHost and the host's name appear only for a particular user. With any user, the host merely
    // picks between /Network/Library for any host and /Library for a given one, and "h1" leaves no
    // trace in the name.
    const Case cases[] = {
        {User::current(), Host::any(), "/var/mobile/Library/Preferences/com.d.plist"},
        {User::current(), Host::current(), "/var/mobile/Library/Preferences/ByHost/com.d.plist"},
        {User::current(), Host::named("h1"), "/var/mobile/Library/Preferences/ByHost/com.d.h1.plist"},
        {User::named("mobile"), Host::any(), "/var/mobile/Library/Preferences/com.d.plist"},
        {User::any(), Host::any(), "/Network/Library/Preferences/com.d.plist"},
        {User::any(), Host::current(), "/Library/Preferences/com.d.plist"},
        {User::any(), Host::named("h1"), "/Library/Preferences/com.d.plist"},
        {User::named("nobody"), Host::any(), "Library/Preferences/com.d.plist"},
        {User::named("homeless"), Host::current(), "Library/Preferences/ByHost/com.d.plist"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(filePath("com.d", c.user, c.host), c.path);
    // A domain that starts with a slash is already a path: user and host play no part and only
    // ".plist" is appended.
    EXPECT_EQ(filePath("/var/db/com.x", User::any(), Host::current()), "/var/db/com.x.plist");
    EXPECT_EQ(filePath(kGlobalDomain), "/var/mobile/Library/Preferences/.global-preferences.plist");
}

TEST_F(PreferencesTest, SetWritesAnXMLFileAtOnce) {
    ASSERT_TRUE(setValue("count", Value(3), "com.d").ok());
    // The second argument lists keys to remove. "count" is stored first so that its removal can be
    // seen: {count} becomes {a, b} in one call.
    ASSERT_TRUE(setValues({{"a", "x"}, {"b", true}}, {"count"}, "com.d").ok());
    std::string raw = root().readFile("/var/mobile/Library/Preferences/com.d.plist");
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(raw.rfind("<?xml", 0), 0u);
    // No synchronize comes before this read, so the set calls themselves must have reached the
    // disk.
    EXPECT_EQ(fileContents("/var/mobile/Library/Preferences/com.d.plist"),
              (Value::Dictionary{{"a", "x"}, {"b", true}}));
    EXPECT_EQ(copyKeyList("com.d"), (std::vector<std::string>{"a", "b"}));
    // A null value removes the key.
    ASSERT_TRUE(setValue("a", std::nullopt, "com.d").ok());
    EXPECT_FALSE(copyValue("a", "com.d"));
}

TEST_F(PreferencesTest, BinaryFilesAreReadToo) {
    // The file is made by hand because setValue writes XML, and it must be in place before the
    // domain's first read, whose result is kept.
    auto binary = plist::write(Value::dictionary({{"k", "v"}}), plist::Format::Binary);
    ASSERT_TRUE(binary.ok());
    root().writeFile("/var/mobile/Library/Preferences/com.bin.plist",
                     std::string(binary->begin(), binary->end()));
    EXPECT_EQ(copyValue("k", "com.bin"), Value("v"));
}

TEST_F(PreferencesTest, PathNamedAndGlobalDomains) {
    ASSERT_TRUE(setValue("k", Value("v"), "/var/db/com.x").ok());
    EXPECT_EQ(fileContents("/var/db/com.x.plist"), (Value::Dictionary{{"k", "v"}}));

    ASSERT_TRUE(setValue("AppleLanguages", Value::array({"en"}), kGlobalDomain).ok());
    ASSERT_TRUE(setValue("own", Value(1), "com.app").ok());
    UserDefaults defaults("com.app");
    // "own" is both stored as 1 and registered as 0; the stored value has to win, while
    // "registered" has nothing but its registered value to fall back on.
    defaults.registerDefaults({{"own", 0}, {"registered", "r"}});
    EXPECT_EQ(defaults.objectForKey("AppleLanguages"), Value::array({"en"}));
    EXPECT_EQ(defaults.integerForKey("own"), 1);
    EXPECT_EQ(defaults.stringForKey("registered"), "r");
    // The three keys are AppleLanguages from the global domain, "own" counted once, and
    // "registered".
    EXPECT_EQ(defaults.dictionaryRepresentation().size(), 3u);
}

TEST_F(PreferencesTest, TwoProcessesWritingOneDomainKeepBothKeys) {
    // The prefix keeps the children's keys apart, a0 to a19 and b0 to b19, so a missing key can
    // only mean a lost write.
    auto writer = [](char prefix) {
        return [prefix] {
            for (int i = 0; i < 20; ++i)
                if (!setValue(std::string(1, prefix) + std::to_string(i), Value(i), "com.shared").ok())
                    return false;
            return true;
        };
    };
    // Both children start before either is waited for, so their writes can overlap. A writer that
    // saved its own older copy of the domain would wipe out the other's keys.
    pid_t a = startChild(writer('a'));
    pid_t b = startChild(writer('b'));
    ASSERT_TRUE(waitChild(a));
    ASSERT_TRUE(waitChild(b));
    ASSERT_TRUE(synchronize("com.shared"));
    EXPECT_EQ(copyKeyList("com.shared").size(), 40u);
}

TEST_F(PreferencesTest, AnotherProcessesWriteShowsAfterSynchronize) {
    // This read matters: it makes the parent hold the empty domain, without which the read after
    // the child's write would simply load the new file.
    EXPECT_FALSE(copyValue("k", "com.d"));
    ASSERT_TRUE(waitChild(startChild([] { return setValue("k", Value("theirs"), "com.d").ok(); })));
    EXPECT_FALSE(copyValue("k", "com.d")); // still the copy read before
    EXPECT_TRUE(synchronize("com.d"));
    EXPECT_EQ(copyValue("k", "com.d"), Value("theirs"));
    EXPECT_EQ(synchronizeCount(), 1u);

    setSynchronizeFails(true);
    EXPECT_FALSE(synchronize("com.d"));
    // A failed synchronize is counted as well.
    EXPECT_EQ(synchronizeCount(), 2u);
}

TEST_F(PreferencesTest, CorruptFileReadsEmptyIsLoggedOnceAndKeptAsBad) {
    const std::string path = "/var/mobile/Library/Preferences/com.bad.plist";
    root().writeFile(path, "<?xml not a plist");
    // The capture has to exist before the first read, since the file is reported only once across
    // the read and the synchronize.
    testing_support::LogCapture logs;
    EXPECT_FALSE(copyValue("k", "com.bad"));
    EXPECT_FALSE(synchronize("com.bad"));
    EXPECT_EQ(logs.count("com.bad.plist"), 1u);

    // Writing to a corrupt domain starts from an empty dictionary and moves the old bytes to
    // ".bad", so nothing the user had is lost.
    ASSERT_TRUE(setValue("k", Value(1), "com.bad").ok());
    EXPECT_EQ(root().readFile(path + ".bad"), "<?xml not a plist");
    EXPECT_EQ(fileContents(path), (Value::Dictionary{{"k", 1}}));
}

TEST(PreferenceReadingTest, Booleans) {
    // Numbers are true unless zero. Text is trimmed and compared without regard to case, and
    // numeric text follows the number rule; anything else gives no value rather than false.
    const std::pair<Value, std::optional<bool>> cases[] = {
        {Value(true), true},
        {Value(0), false},
        {Value(2.5), true},
        {Value("YES"), true},
        {Value("no"), false},
        {Value("True"), true},
        {Value(" FALSE "), false},
        {Value("12"), true},
        {Value("0"), false},
        {Value("maybe"), std::nullopt},
        {Value(""), std::nullopt},
        {Value::array(), std::nullopt},
        {Value(Data{1}), std::nullopt},
    };
    for (const auto &[v, expected] : cases)
        EXPECT_EQ(readBoolean(v), expected) << v.description();
}

TEST(PreferenceReadingTest, Integers) {
    // Reals are cut toward zero, so -3.9 gives -3. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, so integer text must not pass through one. Trailing letters and hexadecimal are
    // refused.
    const std::pair<Value, std::optional<int64_t>> cases[] = {
        {Value(3.9), 3},
        {Value(-3.9), -3},
        {Value(true), 1},
        {Value("42"), 42},
        {Value(" -7 "), -7},
        {Value("4.5"), 4},
        {Value("9007199254740993"), 9007199254740993},
        {Value("abc"), std::nullopt},
        {Value("12abc"), std::nullopt},
        {Value("0x10"), std::nullopt},
        {Value::dictionary(), std::nullopt},
    };
    for (const auto &[v, expected] : cases)
        EXPECT_EQ(readInteger(v), expected) << v.description();
}

TEST(PreferenceReadingTest, UnsignedTakesNegativesAsTwosComplement) {
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    // Negatives wrap modulo 2^64: -1 gives 2^64 - 1 and "-2" gives 2^64 - 2. The largest value
    // lies beyond int64_t, so its text cannot be read as a signed number.
    const std::pair<Value, std::optional<uint64_t>> cases[] = {
        {Value(-1), max},
        {Value("-2"), max - 1},
        {Value::unsignedInteger(max), max},
        {Value("18446744073709551615"), max},
        {Value(7), 7u},
        {Value("x"), std::nullopt},
    };
    for (const auto &[v, expected] : cases)
        EXPECT_EQ(readUnsigned(v), expected) << v.description();
}

TEST(PreferenceReadingTest, Reals) {
    EXPECT_EQ(readDouble(Value("1.5")), 1.5);
    EXPECT_EQ(readDouble(Value(" 2e3 ")), 2000.0);
    EXPECT_EQ(readDouble(Value(true)), 1.0);
    EXPECT_EQ(readDouble(Value(4)), 4.0);
    // The C library's strtod accepts "nan"; here it must count as unreadable.
    EXPECT_EQ(readDouble(Value("nan")), std::nullopt);
    EXPECT_EQ(readDouble(Value::array()), std::nullopt);
}

TEST_F(PreferencesTest, TypedDefaultsSayWhetherTheStoredValueWasReadable) {
    UserDefaults defaults("com.typed");
    defaults.setObject("flag", Value("yes"));
    defaults.setObject("list", Value::array({1}));
    auto flag = defaults.typedBool("flag");
    EXPECT_TRUE(flag.valid);
    EXPECT_TRUE(flag.value);
    EXPECT_EQ(flag.storedType, Value::Kind::Text);
    auto list = defaults.typedInteger("list");
    EXPECT_FALSE(list.valid);
    EXPECT_EQ(list.storedType, Value::Kind::Array);
    auto missing = defaults.typedDouble("missing");
    EXPECT_FALSE(missing.valid);
    // An empty storedType marks a missing key, whereas an unreadable value still reports its kind,
    // as "list" does above.
    EXPECT_FALSE(missing.storedType);
}

} // namespace
