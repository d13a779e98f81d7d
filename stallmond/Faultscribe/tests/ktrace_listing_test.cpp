// The trace readers: the listing's lines, durations, path lookups over several events, thread
// names from the capture's map and the trace's own events, pages of 64 lines, the class 7 filter,
// codes found or shown in hexadecimal; a short image; the raw file as coreutils decodes the text;
// verbose debug files in the private folder.
#include "fixture.h"

#include <Faultscribe/ktrace_image.h>
#include <Faultscribe/ktrace_listing.h>
#include <Faultscribe/ktrace_util.h>

#include <kernel/trace_testing.h>

#include <foundation/base64.h>
#include <foundation/files.h>

#include <cstring>
#include <sys/stat.h>

namespace faultscribe_tests {

namespace {

// Checks the readable listing made from a binary trace image. Tests describe events as small
// records, which are packed into an image, listed with a two-entry code table and split into lines
// for comparison. Ticks count 24 to the microsecond, so 240 ticks show as 10.0. The packed images
// carry no thread names, so names come from explicit registration, from events in the trace or, in
// the last test, from a scripted capture.
struct Ev {
    uint64_t ticks;
    uint32_t debugid, thread = 0x11;
    uint32_t args[4] = {0, 0, 0, 0};
    uint8_t cpu = 0;
};

// Lays out version and thread count at offsets 0 and 4, then 32-byte events from the computed
// offset: stamp, four arguments, thread, debugid. A nonzero thread count reserves space for the
// map but leaves its entries zero.
std::vector<uint8_t> image(const std::vector<Ev> &events, uint32_t threads = 0) {
    size_t at = Faultscribe::traceEventsOffset(threads);
    std::vector<uint8_t> out(at + events.size() * Faultscribe::kTraceEventSize);
    uint32_t version = Faultscribe::kTraceImageVersion;
    std::memcpy(out.data(), &version, 4);
    std::memcpy(out.data() + 4, &threads, 4);
    for (const auto &e : events) {
        // The CPU number takes the top 8 bits of the stamp, so ticks must stay below 2^56.
        uint64_t stamp = e.ticks | (uint64_t{e.cpu} << 56);
        std::memcpy(out.data() + at, &stamp, 8);
        std::memcpy(out.data() + at + 8, e.args, 16);
        std::memcpy(out.data() + at + 24, &e.thread, 4);
        std::memcpy(out.data() + at + 28, &e.debugid, 4);
        at += Faultscribe::kTraceEventSize;
    }
    return out;
}

// Blank lines inside the text are kept as empty strings, but a final newline adds none: "a\n\nb\n"
// gives "a", "" and "b". The tests index on this, with the header at 0, a blank line at 1 and the
// first event at 2.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

class KtraceListingTest : public ReportTest {
protected:
    std::string list(const std::vector<Ev> &events, bool verbose = false) {
        auto bytes = image(events);
        Faultscribe::ListingOptions options;
        options.verbose = verbose;
        return Faultscribe::listTraceImage(bytes.data(), bytes.size(), codes_, options);
    }
    // The codes are listed with their low two bits clear. Events set those bits to mark a start
    // (1) or an end (2), so 0x01000005 and 0x01000006 both belong to Call.
    Faultscribe::TraceCodes codes_ = Faultscribe::TraceCodes::parse("0x01000004 Call\n0x03010090 Lookup\n");
};

TEST_F(KtraceListingTest, ACallShowsItsDurationOnItsClosingLineOnly) {
    // The image has no thread map, so the command at the end of the lines has to be registered
    // here.
    Faultscribe::enterThread(0x11, "app");
    auto text = lines(list({{0, 0x01000005}, {240, 0x01000005}, {300, 0x01000006}, {320, 0x02000000}}));
    ASSERT_GE(text.size(), 6u);
    EXPECT_EQ(text[0].rfind("   AbsTime(Us)      Delta            debugid", 0), 0u);
    const std::string args =
        "0              0              0              0                   11         0   app";
    EXPECT_EQ(text[2], "0           0.0        0.0             Call                          " + args);
    // The call opened again at 10.0 µs closes at 12.5: 2.5 shown, padded to 12 places.
    EXPECT_EQ(text[4], "2          12.5        2.5(2.5)        Call                          " + args);
    // 0x02000000 is not in the code table, so it shows in hexadecimal. 320 ticks are 13.3 µs, 0.8
    // after the event at 300.
    EXPECT_EQ(text[5].substr(0, 70),
              "3          13.3        0.8             2000000                       0");
}

TEST_F(KtraceListingTest, APathLookupOverFourEventsIsOneLine) {
    // Packs up to four characters into an argument word in memory order; a shorter text leaves
    // zero bytes, which end the path.
    auto word = [](const char *four) {
        uint32_t w = 0;
        std::memcpy(&w, four, std::min<size_t>(4, std::strlen(four)));
        return w;
    };
    // The first argument of the start event is the value shown as abc; the path begins in the
    // other three words and goes on through all four words of the following events.
    Ev start{10, 0x03010091, 0x22, {0xabc, word("/usr"), word("/lib"), word("/loc")}};
    Ev middle{20, 0x03010090, 0x22, {word("al/s"), word("hare"), word("/the"), word("-dat")}};
    Ev more{30, 0x03010090, 0x22, {word("a/fi"), word("les/"), word("x"), 0}};
    Ev end{40, 0x03010092, 0x22, {0, 0, 0, 0}};
    Ev stray{50, 0x03010092, 0x33, {word("lost"), 0, 0, 0}};
    auto text = lines(list({start, middle, more, end, stray}));
    ASSERT_EQ(text.size(), 3u); // the header, its blank line, the lookup; the stray end is dropped
    // The line carries the index and time of the end event. Times count from the first event, so
    // (40 - 10) / 24 = 1.25 shows as 1.2, and the delta is equal because nothing was listed before
    // it.
    EXPECT_EQ(text[2], "3           1.2        1.2             Lookup                        abc        "
                       "/usr/lib/local/share/the-data/files/x                 22         0   ");
}

// The create event on thread 0x11 announces thread 0x44, and the name event that follows on 0x11
// goes to that new thread. The exec event renames 0x11 itself and already shows the new name on
// its own line. The exit line still has a name; the next event on 0x11 has none.
TEST_F(KtraceListingTest, ThreadNamesComeFromTheMapAndTheTracesOwnEvents) {
    Faultscribe::enterThread(0x11, "parent");
    auto name = [](const char *text) {
        Ev e{};
        std::memcpy(e.args, text, std::min<size_t>(16, std::strlen(text)));
        return e;
    };
    Ev create{1, 0x07000004, 0x11, {0x44, 0, 0, 0}};
    Ev named = name("child-thread");
    named.ticks = 2;
    named.debugid = 0x07010004;
    Ev exec = name("renamed");
    exec.ticks = 3;
    exec.debugid = 0x07010008;
    Ev childRuns{4, 0x01000004, 0x44};
    Ev exits{5, 0x040C0004, 0x11};
    Ev after{6, 0x01000004, 0x11};
    auto text = list({create, named, exec, childRuns, exits, after}, true);
    auto all = lines(text);
    EXPECT_EQ(all[3].substr(all[3].size() - 6), "parent");
    EXPECT_EQ(all[4].substr(all[4].size() - 7), "renamed");
    EXPECT_EQ(all[5].substr(all[5].size() - 12), "child-thread");
    EXPECT_EQ(all[6].substr(all[6].size() - 7), "renamed");
    EXPECT_EQ(all[7].back(), ' ') << "the exited thread has no command any more";
    // Without verbose, class 7 events of subclasses other than 2 are not listed.
    EXPECT_EQ(lines(list({create, named, exec, childRuns})).size(), 3u);
}

// 130 events fill two pages of 64 and start a third. They lie 24 ticks apart, so event 64, the
// first of the second page, stands at 64.0 and 1.0 µs after the page before.
TEST_F(KtraceListingTest, PagesHold64Lines) {
    std::vector<Ev> events;
    for (uint64_t i = 0; i < 130; ++i)
        events.push_back({i * 24, 0x01000004});
    std::string text = list(events);
    size_t headers = 0;
    for (size_t at = text.find("   AbsTime(Us)"); at != std::string::npos;
         at = text.find("   AbsTime(Us)", at + 1))
        ++headers;
    EXPECT_EQ(headers, 3u);
    EXPECT_NE(text.find("\n\nNumber of microsecs since in last page      1.0\n   AbsTime(Us)"),
              std::string::npos);
    EXPECT_NE(text.find("\n64          64.0"), std::string::npos);
}

TEST_F(KtraceListingTest, TheReadersDecodeTheTextAsCoreutilsDoes) {
    Faultscribe::KTraceUtil util;
    // 19 bytes end long before the first possible event at 4096, so the reader reports the size
    // instead of a listing, even with no codes file.
    util.setBase64String(platform::base64Encode(std::string_view("nineteen bytes long", 19)));
    EXPECT_EQ(util.symbolicatedStringFromCodesFile("/missing"),
              "No events, decoded buffer was only 19 bytes");

    auto raw = image({{0, 0x01000004}, {24, 0x01000004}}, 3);
    std::string text = platform::base64Encode(raw);
    util.setBase64String(text);
    env_.root().writeFile("/tmp/trace.b64", text);
    ASSERT_TRUE(util.writeRawToFile("/tmp/trace.raw"));
    // The shell runs on the host, so it needs host paths, while the utility takes paths inside the
    // device root.
    std::string command = "base64 -d '" + env_.root().hostPath("/tmp/trace.b64") + "' > '" +
                          env_.root().hostPath("/tmp/coreutils.raw") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto ours = platform::files::readFile("/tmp/trace.raw");
    auto theirs = platform::files::readFile("/tmp/coreutils.raw");
    ASSERT_TRUE(ours.ok() && theirs.ok());
    // Both results are compared with the original bytes, so an error shared by the two decoders
    // would still show.
    EXPECT_EQ(*ours, raw);
    EXPECT_EQ(*theirs, raw);
    env_.root().writeFile("/tmp/codes", "0x01000004\tCall\n");
    std::string listing = util.symbolicatedStringFromCodesFile("/tmp/codes");
    EXPECT_EQ(util.eventCount(), 2u);
    EXPECT_NE(listing.find(" Call "), std::string::npos);
}

TEST_F(KtraceListingTest, AVerboseCaptureWritesItsPrivateDebugFilesAndNamesItsThreads) {
    auto trace = std::make_shared<kernel::testkit::ScriptedTrace>();
    trace->info.capacity = 4;
    trace->info.flags = kernel::kTraceBufferInitialised;
    kernel::testkit::TraceThread thread;
    thread.thread = 0x11;
    std::strcpy(thread.command, "captured");
    trace->threads = {thread};
    kernel::testkit::TraceEvent event;
    event.thread = 0x11;
    event.debugID = 0x01000004;
    trace->events = {event};
    kernel::testkit::useTrace(trace);
    // A link put where a debug file goes is replaced, never followed.
    ASSERT_TRUE(platform::files::createPrivateFolder("/var/tmp/Faultscribe").ok());
    env_.root().writeFile("/tmp/victim", "keep");
    ::symlink(env_.root().hostPath("/tmp/victim").c_str(),
              env_.root().hostPath("/private/var/tmp/Faultscribe/frostframe.ktrace.raw").c_str());
    Faultscribe::KTraceUtil util;
    util.setVerbose(true);
    util.captureBase64Trace();
    struct stat st {};
    // lstat looks at the entry itself. With stat, a link left in place would pass as the regular
    // file it points to.
    ASSERT_EQ(
        ::lstat(env_.root().hostPath("/private/var/tmp/Faultscribe/frostframe.ktrace.raw").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(*platform::files::readFile("/tmp/victim"), platform::Data({'k', 'e', 'e', 'p'}));
    EXPECT_EQ(::lstat(env_.root().hostPath("/private/var/tmp/Faultscribe/threadmap.raw").c_str(), &st), 0);
    // No name was registered in this test, so "captured" can come only from the thread map of the
    // capture.
    EXPECT_NE(util.symbolicatedStringFromCodesFile("/missing").find("   captured"), std::string::npos);
    // Takes the scripted trace out again, so that it does not serve later tests.
    kernel::testkit::resetTrace();
}

} // namespace

} // namespace faultscribe_tests
