// The log files: appended up to the rotation size, rotated and compressed past it, links that lead
// out of the folder never followed, and many threads writing across a rotation.
#include "fixture.h"

#include <Tessivo/facts.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/preferences.h>

#include <cstdio>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace trevad;

// Writes log records and then looks at the log folder itself, both through the platform's file
// calls, which take device paths, and through system calls and shell tools, which need the host
// path. The link trevad.asl names the current file, so a changed link target is the sign of a
// rotation. Logging state belongs to the process: a changed setting counts only after
// initialize_logging has run again. Compression runs apart from the writer and has to be waited
// for before its result is read.
class LoggingTest : public TrevadFixture {
protected:
    std::string folder() { return env_.root().hostPath(TVDLogFolder()); }
    // Gives the link's target, a bare file name, and an empty string if there is no link. readlink
    // adds no terminator, so the length comes from its result. The file itself need not exist.
    std::string current() {
        char target[1024] = {};
        ssize_t n = ::readlink((folder() + "/trevad.asl").c_str(), target, sizeof target - 1);
        return n > 0 ? std::string(target, n) : std::string();
    }
    std::vector<std::string> entries() {
        auto names = platform::files::listFolder(TVDLogFolder());
        return names.ok() ? *names : std::vector<std::string>{};
    }
    int run(const std::string &command) { return std::system(command.c_str()); }
};

TEST_F(LoggingTest, ACurrentFileRotatesOnlyPastTheSizeAndIsCompressed) {
    _TVDLog(kLogDebug, "first");
    const std::string first = current();
    ASSERT_FALSE(first.empty());
    // Grow it to exactly the rotation size: still appended to.
    const std::string path = folder() + "/" + first;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Extends the file to the limit without writing that much. The size is checked before a record
    // is added: at exactly the limit "x" still goes into this file, which puts it past the limit,
    // and the next record goes to a new one.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kLogRotationBytes)), 0);
    _TVDLog(kLogDebug, "x");
    EXPECT_EQ(current(), first);
    _TVDLog(kLogDebug, "after rotation");
    // Without this wait the plain file could still be there and the compressed one missing or
    // incomplete.
    TVDWaitForCompressions();
    EXPECT_NE(current(), first);
    EXPECT_FALSE(platform::files::exists(TVDLogFolder() + "/" + first));
    const std::string compressed = path + ".bz2";
    ASSERT_TRUE(platform::files::exists(TVDLogFolder() + "/" + first + ".bz2"));
    EXPECT_EQ(run("bzip2 -t '" + compressed + "'"), 0);
    // "x" was the last record before the rotation, so finding it in the final bytes shows that the
    // end of the file was kept.
    EXPECT_EQ(run("bzcat '" + compressed + "' | tail -c 20 | grep -q x"), 0);
    EXPECT_TRUE(logged("after rotation"));
}

TEST_F(LoggingTest, RecordsAreOneLineEachAndMessagesTooLargeAreReplaced) {
    // A line break inside a message is followed by a tab, so a continued line cannot pass for a
    // record of its own.
    _TVDLog(kLogDebug, "two\nlines");
    _TVDLog(kLogDebug, "%@", std::string(5000, 'y'));
    // The fixture sets the level to 7, so 8 is dropped.
    _TVDLog(8, "above the level");
    const std::string text = logText();
    EXPECT_NE(text.find("Debug two\n\tlines\n"), std::string::npos);
    EXPECT_NE(text.find("<Log message too large>"), std::string::npos);
    EXPECT_EQ(text.find("above the level"), std::string::npos);
}

TEST_F(LoggingTest, ALinkLeadingOutOfTheFolderIsNeverFollowed) {
    _TVDLog(kLogDebug, "start");
    const std::string outside = env_.root().hostPath("/outside.txt");
    ASSERT_TRUE(platform::files::writeAtomically("/outside.txt", std::string_view("keep")).ok());
    const std::string link = folder() + "/trevad.asl";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    _TVDLog(kLogDebug, "not outside");
    // Still the 4 bytes of "keep". The next check reads through trevad.asl, so it also shows that
    // the link was put back to a file inside the folder.
    EXPECT_EQ(platform::files::readFile("/outside.txt")->size(), 4u);
    EXPECT_TRUE(logged("not outside"));
    // The current file swapped for a link to a file outside: a new file, the outside one untouched.
    ::unlink((folder() + "/" + current()).c_str());
    // current() still gives the name after the file is gone, because it reads the link and not the
    // file.
    ASSERT_EQ(::symlink(outside.c_str(), (folder() + "/" + current()).c_str()), 0);
    _TVDLog(kLogDebug, "again");
    EXPECT_EQ(platform::files::readFile("/outside.txt")->size(), 4u);
}

TEST_F(LoggingTest, TheLevelComesFromTheSettingOrTheReleaseType) {
    // Takes away the level that the fixture set, so the default is what gets tested.
    ASSERT_TRUE(platform::preferences::setValue("LogLevel", std::nullopt, "com.corvane.trevad").ok());
    initialize_logging("com.corvane.trevad");
    EXPECT_EQ(TVDCurrentLogLevel(), 2);
    _TVDLog(kLogDebug, "dropped on a release device");
    // A record at the level itself is kept; only higher ones are dropped.
    _TVDLog(2, "kept");
    EXPECT_FALSE(logged("dropped on a release device"));
    EXPECT_TRUE(logged("kept"));
    ASSERT_TRUE(Tessivo::facts::set(Tessivo::facts::File::DeviceProperties, "ReleaseType",
                                    platform::Value("Internal"))
                    .ok());
    initialize_logging("com.corvane.trevad");
    EXPECT_TRUE(TVDDebugLoggingEnabled());
}

TEST_F(LoggingTest, ALogFileSettingOfAnotherKindIsReportedAndIgnored) {
    // A number where a path is expected.
    ASSERT_TRUE(platform::preferences::setValue("LogFile", platform::Value(5), "com.corvane.trevad").ok());
    initialize_logging("com.corvane.trevad");
    _TVDLog(kLogDebug, "default folder");
    EXPECT_TRUE(logged("default folder"));
    ASSERT_TRUE(
        platform::preferences::setValue("LogFile", platform::Value("/var/log/own.log"), "com.corvane.trevad")
            .ok());
    // The folder has to exist before logging starts with a file in it.
    ASSERT_TRUE(platform::files::createFolder("/var/log").ok());
    initialize_logging("com.corvane.trevad");
    _TVDLog(kLogDebug, "own file");
    auto own = platform::files::readFile("/var/log/own.log");
    ASSERT_TRUE(own.ok());
    EXPECT_NE(std::string(own->begin(), own->end()).find("own file"), std::string::npos);
    // Puts logging back on its default folder, since the choice would otherwise outlast this test
    // in the process.
    ASSERT_TRUE(platform::preferences::setValue("LogFile", std::nullopt, "com.corvane.trevad").ok());
    initialize_logging("com.corvane.trevad");
}

TEST_F(LoggingTest, ManyThreadsAcrossARotationLoseNoLine) {
    _TVDLog(kLogDebug, "start");
    // Leaves 200,000 bytes of room. The threads write 80,000 records of at least 12 characters,
    // over 960,000 bytes, so a rotation is certain to happen while they run.
    ASSERT_EQ(
        ::truncate((folder() + "/" + current()).c_str(), static_cast<off_t>(kLogRotationBytes - 200000)), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 10000; ++i)
                _TVDLog(kLogDebug, "line %d-%d end", t, i);
        });
    for (auto &th : threads)
        th.join();
    // Comes after the joins, when no writer is left to start another rotation. Until it returns, a
    // file could change from plain to compressed while it is being read.
    TVDWaitForCompressions();
    std::string all;
    for (const auto &name : entries()) {
        const std::string path = folder() + "/" + name;
        // The link would give the current file a second time.
        if (name == "trevad.asl")
            continue;
        std::string command = name.ends_with(".bz2") ? "bzcat '" + path + "'" : "cat '" + path + "'";
        FILE *pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            all.append(buffer, n);
        ::pclose(pipe);
    }
    // A set, so the final count is of different lines: a repeated line could not make up for a
    // lost one.
    std::set<std::string> seen;
    size_t at = 0;
    while ((at = all.find("line ", at)) != std::string::npos) {
        // If the last line has no line break this is npos; substr then takes the rest, and the
        // next find ends the loop.
        const size_t endOfLine = all.find('\n', at);
        const std::string line = all.substr(at, endOfLine - at);
        // Two records mixed into each other would leave a line without its proper ending.
        EXPECT_TRUE(line.ends_with(" end")) << "torn: " << line;
        seen.insert(line);
        at = endOfLine;
    }
    EXPECT_EQ(seen.size(), 80000u);
    // The link, the current file and at least one rotated file.
    EXPECT_GE(entries().size(), 3u) << "rotated";
}

} // namespace
