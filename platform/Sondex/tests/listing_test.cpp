// filesInDir, the item makers and the host name, on a test's device root.
#include <Sondex/provider.h>
#include <Sondex/testing.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using platform::URL;

namespace {

// Calls filesInDir through a provider with just enough overrides to be instantiated, and checks
// which names come back and in what order. The fixture's write creates the folder when needed, and
// list reduces the items to names, so tests can compare plain strings. Items made directly from
// paths are checked in the same folder. The host name and creation dates are set through the test
// seams.
class Lister : public SDQExtensionProvider {
public:
    bool isLoggingEnabled() override { return true; }
    SDQAttachmentArray attachmentsWithParams(const platform::Value &) override { return {}; }
};

class ListingTest : public ::testing::Test {
protected:
    static constexpr const char *kFolder = "/var/mobile/Logs";
    // The content is the name itself. A failed ASSERT leaves this helper but not its caller, so
    // the test goes on with the failure recorded.
    void write(const std::string &name) {
        ASSERT_TRUE(platform::files::createFolder(kFolder, true).ok());
        ASSERT_TRUE(platform::files::writeAtomically(std::string(kFolder) + "/" + name, name).ok());
    }
    // An absent match lets every name through, and an absent exclude drops none.
    std::vector<std::string> list(std::optional<std::string> match,
                                  std::optional<std::string> exclude = std::nullopt) {
        std::vector<std::string> out;
        for (const auto &item : lister_.filesInDir(URL::fileURL(kFolder, true), match, exclude))
            out.push_back(item->path.lastPathComponent());
        return out;
    }

    testing_support::DeviceEnvironment env_;
    Lister lister_;
};

TEST_F(ListingTest, MatchesFromTheStartIgnoringCaseInCodePointOrder) {
    for (const char *name : {"b.log", "A.log", "a.log", "xa.log", "\xc3\xa9.log", "Z.txt"})
        write(name);
    // Upper case sorts before lower case, so Z.txt precedes a.log, and the name beginning with
    // byte 0xc3 comes after all ASCII ones.
    EXPECT_EQ(list(std::nullopt),
              (std::vector<std::string>{"A.log", "Z.txt", "a.log", "b.log", "xa.log", "\xc3\xa9.log"}));
    // The pattern has to match at the start but need not cover the whole name: A.log and a.log
    // pass, while the a in xa.log comes too late.
    EXPECT_EQ(list(std::string("a")), (std::vector<std::string>{"A.log", "a.log"}));
    // The match drops Z.txt and keeps the .log names despite the upper-case pattern; the exclusion
    // then removes xa.log.
    EXPECT_EQ(list(std::string(".*\\.LOG"), std::string("x")),
              (std::vector<std::string>{"A.log", "a.log", "b.log", "\xc3\xa9.log"}));
}
} // namespace

namespace {

TEST_F(ListingTest, OnlyRegularFilesOfTheFolderItselfNoLinks) {
    write("file.log");
    ASSERT_TRUE(platform::files::createFolder(std::string(kFolder) + "/folder.log", true).ok());
    ASSERT_TRUE(platform::files::writeAtomically(std::string(kFolder) + "/folder.log/inner.log", "x").ok());
    // One link stays in the folder and the next leads out of it; both are left out, so the target
    // makes no difference.
    ASSERT_TRUE(platform::files::createSymbolicLink(std::string(kFolder) + "/link.log", "file.log").ok());
    ASSERT_TRUE(
        platform::files::createSymbolicLink(std::string(kFolder) + "/outward.log", "/etc/passwd").ok());
    EXPECT_EQ(list(std::nullopt), (std::vector<std::string>{"file.log"}));
    auto items = lister_.filesInDir(URL::fileURL(kFolder, true), std::nullopt, std::nullopt);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->devicePath(), "/var/mobile/Logs/file.log");
    EXPECT_TRUE(items[0]->modificationDate && items[0]->creationDate);
}

TEST_F(ListingTest, ABadPatternOrAMissingFolderGivesNothing) {
    write("a.log");
    EXPECT_TRUE(list(std::string("(x")).empty());
    // A bad exclude pattern empties the result as well; if it were ignored, a.log would be listed.
    EXPECT_TRUE(list(std::nullopt, std::string("[")).empty());
    EXPECT_TRUE(env_.log().contains("filesInDir: The pattern \"(x\" is invalid"));
    EXPECT_TRUE(env_.log().contains("filesInDir: The pattern \"[\" is invalid"));
    EXPECT_TRUE(lister_.filesInDir(URL::fileURL("/var/none", true), std::nullopt, std::nullopt).empty());
    // A pattern that runs out of time on a name is a failure too, not a match.
    write(std::string(40, 'a') + "!");
    // A backtracking matcher can split forty a's into groups in 2 to the 39 ways, and the final !
    // makes each of them fail.
    EXPECT_TRUE(list(std::string("(a+)+$")).empty());
}

TEST_F(ListingTest, TheHostNameAndCreationDatesTestsGive) {
    write("a.log");
    // The dot and plus have a meaning in patterns, yet the name must come back unescaped.
    Sondex::testkit::setHostName("a.b+c");
    EXPECT_EQ(lister_._getHostname(), "a.b+c");
    Sondex::testkit::setCreationDate("/var/mobile/Logs/a.log", platform::Date{5});
    auto items = lister_.filesInDir(URL::fileURL(kFolder, true), std::nullopt, std::nullopt);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->creationDate, platform::Date{5});
    // Setting none does not restore the file's own date; it makes the item undated.
    Sondex::testkit::setCreationDate("/var/mobile/Logs/a.log", std::nullopt);
    EXPECT_FALSE(
        lister_.filesInDir(URL::fileURL(kFolder, true), std::nullopt, std::nullopt)[0]->creationDate);
}

TEST_F(ListingTest, ItemsAreMadeOnlyForFilesAndFoldersInsideTheRoot) {
    write("a.log");
    ASSERT_TRUE(platform::files::createSymbolicLink(std::string(kFolder) + "/link", "a.log").ok());
    // mkfifo is a system call that knows nothing of the device root, so it needs the host path.
    ASSERT_EQ(::mkfifo(platform::device::hostPath(std::string(kFolder) + "/fifo")->c_str(), 0644), 0);
    EXPECT_TRUE(SDQAttachmentItem::newAttachmentWithPath("/var/mobile/Logs/a.log"));
    EXPECT_TRUE(SDQAttachmentItem::newAttachmentWithPath("/var/mobile/Logs"));
    auto tidy = SDQAttachmentItem::newAttachmentWithPath("/var//mobile/./Logs/a.log");
    ASSERT_TRUE(tidy);
    EXPECT_EQ(tidy->devicePath(), "/var/mobile/Logs/a.log");
    // The path with .. is refused although it leads back to an existing file, and the link
    // although its target lies beside it.
    for (const char *none : {"/var/mobile/Logs/missing", "/var/mobile/Logs/link", "/var/mobile/Logs/fifo",
                             "var/mobile/Logs/a.log", "/var/mobile/../mobile/Logs/a.log", "/"})
        EXPECT_FALSE(SDQAttachmentItem::newAttachmentWithPath(none)) << none;
    // The path part names an existing file, so the https scheme has to be what refuses it.
    EXPECT_FALSE(
        SDQAttachmentItem::newAttachmentWithPathURL(*URL::fromString("https://x/var/mobile/Logs/a.log")));
}

} // namespace
