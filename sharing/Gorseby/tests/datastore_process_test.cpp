// The search plug-in loaded by `searchd-host` as a process, over containers in the test's root.
#include <sharing_standins/child_program.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/url.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using sharing_standins::ProgramRun;

namespace {

const std::string kDocs = "/var/mobile/Library/Mobile Documents";

// Tests lay out documents, optionally write a scenario, then call query(), which runs the host as
// a child process and returns its output lines for checking. env_ is built before the
// constructor's body runs, so the paths used there already belong to this test's environment.
class GorsebyProcessTest : public ::testing::Test {
protected:
    GorsebyProcessTest() {
        auto host = platform::device::hostPath("/System/Library/Search/Plugins/Gorseby.so");
        std::filesystem::create_directories(std::filesystem::path(*host).parent_path());
        // copy_file() throws when the target exists, so this counts on a root without the plug-in
        // from an earlier test.
        std::filesystem::copy_file(GORSEBY_MODULE_FILE, *host);
    }
    // Several tags go into one string with a line end between them, as in "Red\nBlue". The bytes
    // are stored without the terminating zero. Writing the document is also what brings its
    // container into being.
    void document(const std::string &container, const std::string &relative, const char *tags = nullptr) {
        const std::string path = kDocs + "/" + container + "/Documents/" + relative;
        env_.root().writeFile(path, "x");
        if (tags)
            (void)platform::files::setExtendedAttribute(path, "tags",
                                                        platform::Data(tags, tags + std::strlen(tags)));
    }
    // The attribute sits on the container's folder, so call document() for that container first.
    // The outcome is dropped: if setting it failed, the test would notice only through a subtitle
    // showing the container identifier.
    void localizedName(const std::string &container, const char *name) {
        (void)platform::files::setExtendedAttribute(kDocs + "/" + container, "localized-name",
                                                    platform::Data(name, name + std::strlen(name)));
    }
    // Replaces the whole scenario, so nothing of an earlier case carries over; an empty dictionary
    // means no fault. The outcome of creating the folder is ignored, which lets repeated calls go
    // on when it is already there. Call this before query().
    void scenario(platform::Value value) {
        (void)platform::files::createFolder("/var/db/search");
        (void)platform::files::writeAtomically(
            "/var/db/search/metadata.plist",
            platform::plist::write(value, platform::plist::Format::XML).value());
    }
    // The program and the plug-in's name go in front, and the caller's arguments follow, whether
    // options or search texts. The callback moves the virtual clock on, so the plug-in's time
    // limit can run out without that much real waiting. A host that exits with an error fails the
    // test here, with its output shown.
    ProgramRun query(std::vector<std::string> args) {
        args.insert(args.begin(), {sharing_standins::builtProgram("searchd-host"), "Gorseby"});
        auto run = sharing_standins::runProgram(args, [] { platform::Clock::advance(platform::seconds(1)); });
        EXPECT_EQ(run.status, 0) << ::testing::PrintToString(run.lines);
        return run;
    }
    // Keeps the lines starting with "result " and cuts off those seven characters. Sorting frees
    // the tests from the order in which the metadata query lists documents; capitals sort before
    // small letters, so "Report.pages" comes before "rep*.txt".
    static std::vector<std::string> results(const ProgramRun &run) {
        std::vector<std::string> out;
        for (const auto &line : run.lines)
            if (line.rfind("result ", 0) == 0)
                out.push_back(line.substr(7));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Built with the same fileURL() call as the plug-in uses, so the tests compare which document
    // was found, not how its URL is escaped.
    std::string url(const std::string &container, const std::string &relative) {
        return platform::URL::fileURL(kDocs + "/" + container + "/Documents/" + relative).absoluteString();
    }
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
};

} // namespace

// "Preparation.txt" has "rep" only inside a word, which leaves three of the four documents. The
// subtitles cover three ways: Pages has a localized name, Notes has none and shows its identifier,
// and the document in Work shows its folder.
TEST_F(GorsebyProcessTest, WordStartMatchesWithContainerAndFolderSubtitles) {
    document("com.corvane.Pages", "Report.pages");
    document("com.corvane.Pages", "Work/Annual report.txt");
    document("com.corvane.Pages", "Preparation.txt");
    document("com.corvane.Notes", "rep*.txt");
    localizedName("com.corvane.Pages", "Pages");
    auto run = query({"rep"});
    EXPECT_TRUE(run.has("domains [15]"));
    EXPECT_TRUE(run.has("display 15 com.corvane.tessel"));
    EXPECT_TRUE(run.has("append 15 3"));
    EXPECT_EQ(results(run),
              (std::vector<std::string>{
                  "Annual report.txt | Work | " + url("com.corvane.Pages", "Work/Annual report.txt"),
                  "Report.pages | Pages | " + url("com.corvane.Pages", "Report.pages"),
                  "rep*.txt | com.corvane.Notes | " + url("com.corvane.Notes", "rep*.txt"),
              }));
    // The text's own star is literal.
    EXPECT_EQ(results(query({"rep*"})), std::vector<std::string>{"rep*.txt | com.corvane.Notes | " +
                                                                 url("com.corvane.Notes", "rep*.txt")});
}

// "Red.pages" carries only the tag Green, so finding it would mean that the tag query had looked
// at names.
TEST_F(GorsebyProcessTest, TagQueryFindsTaggedDocumentsOnly) {
    document("com.corvane.Pages", "Plans.pages", "Red\nBlue");
    document("com.corvane.Pages", "Red.pages", "Green");
    EXPECT_EQ(results(query({"<tag:\"Red\">"})),
              std::vector<std::string>{"Plans.pages | com.corvane.Pages | " +
                                       url("com.corvane.Pages", "Plans.pages")});
}

TEST_F(GorsebyProcessTest, BlanksCancellationsAndFailuresGiveNothing) {
    document("com.corvane.Pages", "Report.pages");
    document("com.corvane.Pages", "Report 2.pages");
    struct Case {
        const char *name;
        std::vector<std::string> args;
        platform::Value scenario;
        std::string warning;
    };
    // Read against the plug-in's checks for cancellation, 1 is the check on entry and 2 the one
    // during or just after the wait. When the finish is seen in the first slice, 3 and 4 come
    // before the first and second item; that is why two documents are needed, as the fourth check
    // then falls with one result already collected.
    const std::vector<Case> cases{
        {"blanks", {"   "}, platform::Value::dictionary(), ""},
        {"cancelled before", {"--cancel-at", "1", "rep"}, platform::Value::dictionary(), ""},
        {"cancelled while gathering",
         {"--cancel-at", "2", "rep"},
         platform::Value::dictionary({{"withholdFinish", true}}),
         ""},
        {"cancelled after gathering", {"--cancel-at", "2", "rep"}, platform::Value::dictionary(), ""},
        {"cancelled among the results", {"--cancel-at", "4", "rep"}, platform::Value::dictionary(), ""},
        {"start fails",
         {"rep"},
         platform::Value::dictionary({{"startFails", true}}),
         "Unable to start query, the search will ignore documents in the cloud."},
        {"finish withheld",
         {"rep"},
         platform::Value::dictionary({{"withholdFinish", true}}),
         "Gathering did not finish in time, the search will ignore documents in the cloud."},
    };
    for (const auto &c : cases) {
        scenario(c.scenario);
        auto run = query(c.args);
        EXPECT_EQ(results(run), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(run.indexOf("append 15 2"), -1) << c.name;
        // An empty warning means the log is not looked at for that case.
        if (!c.warning.empty()) {
            EXPECT_TRUE(run.has("log 4 Gorseby: " + c.warning)) << c.name;
        }
    }
    // The same query without a fault finds both.
    scenario(platform::Value::dictionary());
    EXPECT_TRUE(query({"rep"}).has("append 15 2"));
}

// No GatherTimeout preference is set, so the default of 30 seconds applies. The time is read from
// the test's virtual clock, which query() advances while the host waits.
TEST_F(GorsebyProcessTest, WithheldFinishEndsAtThirtyVirtualSeconds) {
    document("com.corvane.Pages", "Report.pages");
    scenario(platform::Value::dictionary({{"withholdFinish", true}}));
    const auto before = platform::Clock::monotonic();
    auto run = query({"rep"});
    const double waited = platform::toSeconds(platform::Clock::monotonic() - before);
    // The test moves the clock a second at a time while the host is quiet, so a loaded machine may
    // carry it past the limit before the host looks again; never short of it.
    EXPECT_GE(waited, 30);
    EXPECT_EQ(results(run), std::vector<std::string>{});
}

// No document is written, so there is no container and run() gives up before starting the metadata
// query.
TEST_F(GorsebyProcessTest, NoContainersWarnsAndGivesNothing) {
    auto run = query({"rep"});
    EXPECT_EQ(results(run), std::vector<std::string>{});
    EXPECT_TRUE(run.has("log 4 Gorseby: Unable to specifies the search scopes, the search will ignore "
                        "documents in the cloud."));
}

TEST_F(GorsebyProcessTest, TwoQueriesAtOnceEachGetTheirOwnResults) {
    document("com.corvane.Pages", "Report.pages");
    document("com.corvane.Pages", "Budget.numbers");
    auto run = query({"rep", "bud"});
    const int first = run.indexOf("query rep"), second = run.indexOf("query bud");
    // These must stop the test on failure, because both positions are used below to index the
    // output lines; a missing line would give -1.
    ASSERT_GE(first, 0);
    ASSERT_GT(second, first);
    // The second argument is where the search starts. Each query line must be followed at once by
    // its own append line with one result, then by that result; a swapped signal or mixed results
    // would break this sequence.
    EXPECT_EQ(run.indexOf("append 15 1", first), first + 1);
    EXPECT_EQ(run.indexOf("append 15 1", second), second + 1);
    // 20 and 22 are the lengths of the expected beginnings, blank included, so the subtitle and
    // URL after them are not compared.
    EXPECT_EQ(run.lines[first + 2].substr(0, 20), "result Report.pages ");
    EXPECT_EQ(run.lines[second + 2].substr(0, 22), "result Budget.numbers ");
}
