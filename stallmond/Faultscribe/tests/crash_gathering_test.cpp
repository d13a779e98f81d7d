// Gathering a crash report over the scripted kernel, symbolicator and sampler: the exception as
// delivered, the early stops, the process's facts, symbolicated or plain frames, annotations and
// the annotation file, a platform exception mid-walk, the abort frame, the loader record, bundles.
#include "fixture.h"

#include <Faultscribe/crash_report.h>

#include <Addrlore/symbolicator_testing.h>
#include <appregistry/registry.h>
#include <kernel/task_testing.h>

#include <cerrno>
#include <filesystem>
#include <unistd.h>

namespace faultscribe_tests {

namespace {

using Addrlore::testkit::FakeOwner;
using Addrlore::testkit::FakeSymbolicator;
using Faultscribe::CrashReport;
using Faultscribe::CrashRequest;
using kernel::testkit::ScriptedTask;
using Call = ScriptedTask::Call;

constexpr pid_t kPid = 300;
// kInfo and kFile are where the annotation symbols lie in the process. Each holds a pointer to
// text, not the text itself.
constexpr uint64_t kText = 0x100000, kInfo = 0x200000, kFile = 0x200010, kHints = 0x200020;

// Scripts one 64-bit process, App, with two threads and one symbol owner. Tests adjust task_,
// fake_ and threads_ and then call gather, which installs the fakes and builds the report; the
// gathering happens in the report's constructor.
class CrashGatheringTest : public ReportTest {
protected:
    CrashGatheringTest() {
        task_->pid = kPid;
        task_->task = kPid;
        // The parent is pid 1, described in others below. The owner is the user running the tests,
        // so files the tests write belong to the process's own user.
        task_->record = {1, ::getuid(), kernel::kProcessFlag64Bit, 1700000000, 250000};
        // "BROKEN" has no equals sign and must be dropped; "A=b=c" must split at the first one,
        // into A and "b=c".
        task_->process = {
            "App", "App", "/Applications/App.app/App", 7, {"HOME=/var/mobile", "BROKEN", "A=b=c"}};
        task_->others[1] = {"launchd", "launchd", "/sbin/launchd", 7, {}};
        task_->uuid = {0xab, 0xcd};
        kernel::testkit::useTaskInspector(task_);
        FakeOwner app;
        // The path holds a "/./" for the report to tidy. The header region ends where the text
        // begins, while the data region lies far off, so counting it would make the image's size
        // plainly wrong.
        app.owner = {"App",
                     "/Applications/App.app/./App",
                     Faultscribe::UUIDBytes{1},
                     "arm64",
                     {{"__TEXT", kText, 0x8000},
                      {"__DATA", 0x900000, 0x100},
                      {"MACH_HEADER", kText - 0x1000, 0x1000}}};
        // Each symbol gives a start and a length: main covers 0x100100 to 0x1001ff, abort 0x100400
        // to 0x10043f.
        app.symbols = {{"main", "_main", kText + 0x100, 0x100, "main.c", 12},
                       {"abort", "_abort", kText + 0x400, 0x40, {}, {}},
                       {"__faultledger_info__", "___faultledger_info__", kInfo, 8, {}, {}}};
        fake_.owners = {app};
        // Thread 11 comes first and so has index 0. Thread 12, index 1, has its top frame 4 bytes
        // into abort and carries a queue name but no thread name.
        threads_ = {{11, "main", "", {kText + 0x110, kText + 0x120}},
                    {12, "", "com.example.queue", {kText + 0x404, kText + 0x110, kText + 0x120}}};
        pointerTo(kInfo, 0x300000, "the app's own note");
    }

    // Sets up both halves of an annotation: the pointer at the symbol's address and the text it
    // leads to.
    void pointerTo(uint64_t at, uint64_t text, const std::string &contents) {
        task_->pokePointer(at, text);
        task_->pokeText(text, contents);
    }

    std::unique_ptr<CrashReport> gather() { return gather(crash(11)); }
    // Takes fake_ and threads_ as they stand at this call, so a test changes them first.
    std::unique_ptr<CrashReport> gather(const CrashRequest &request) {
        fakes_ = Addrlore::testkit::useFakes(fake_, threads_);
        return std::make_unique<CrashReport>(request);
    }

    // A crash exception as delivered: crash(11) puts 11 << 24 in the first code and the pid in the
    // second. No task is named, so the pid in the codes is what identifies the process.
    static CrashRequest crash(int signal, kernel::thread_t thread = 11) {
        CrashRequest request;
        request.exceptionType = 10;
        request.codes = {static_cast<int64_t>(signal) << 24, kPid};
        request.thread = thread;
        request.threadStateFlavor = 7;
        request.threadState = {1, 2, 3};
        return request;
    }

    // Shared with the installed inspector, so a test can alter the script, or read its counters,
    // after the fixture is built.
    std::shared_ptr<ScriptedTask> task_ = std::make_shared<ScriptedTask>();
    FakeSymbolicator fake_;
    std::vector<Addrlore::SampledThread> threads_;
    std::shared_ptr<Addrlore::testkit::Symbolicators> fakes_;
};

// For type 10 the first code is packed: the signal from bit 24, the original exception type in
// bits 20 to 23, the original code in the low 20 bits. The first case unpacks to type 1, signal
// 11, code 0xabcde. In the second the original type is 0, so 10 stays. The third is not type 10
// and its code passes through whole.
TEST_F(CrashGatheringTest, ExceptionCodesAreDecodedAsTheKernelDeliveredThem) {
    struct Case {
        int32_t type;
        int64_t code0;
        int32_t wantType, wantSignal;
        int64_t wantCode0;
    } cases[] = {
        {10, (int64_t{11} << 24) | (1 << 20) | 0xabcde, 1, 11, 0xabcde},
        {10, int64_t{6} << 24, 10, 6, 0},
        {1, 0x1234567, 1, 0, 0x1234567},
    };
    for (const auto &c : cases) {
        CrashRequest request;
        request.task = kPid;
        request.exceptionType = c.type;
        request.codes = {c.code0, kPid};
        auto report = gather(request);
        EXPECT_EQ(report->data().exceptionType, c.wantType) << c.code0;
        EXPECT_EQ(report->data().signal, c.wantSignal) << c.code0;
        EXPECT_EQ(report->data().exceptionCodes[0], c.wantCode0) << c.code0;
    }
}

// Three ways to lose the process, each leaving less known than a full gathering. The scripted task
// is the same throughout, so the zero attaches at the end hold for all three.
TEST_F(CrashGatheringTest, EarlyStopsLeaveOnlyTheExceptionAndNeverAttach) {
    CrashRequest noPid = crash(11);
    // With the second code gone and no task named, there is no pid to go by.
    noPid.codes.resize(1);
    auto report = gather(noPid);
    EXPECT_EQ(report->data().pid, 0);
    EXPECT_NE(report->description().find("\nProcess:             ??? [Unknown]\n"), std::string::npos);

    // The pid is still known from the codes, but the task cannot be had, so the name stays empty
    // and no symbolicator is made.
    task_->fail(Call::TaskForPid, EPERM);
    report = gather();
    EXPECT_EQ(report->data().pid, kPid);
    EXPECT_TRUE(report->data().processName.empty());
    EXPECT_EQ(fakes_->made, 0);

    // The earlier failure is cleared first, so that this case fails in the lookup from task to pid
    // and nowhere else.
    task_->failures.clear();
    task_->fail(Call::PidForTask, ESRCH);
    CrashRequest byTask;
    byTask.task = 77;
    byTask.exceptionType = 1;
    report = gather(byTask);
    EXPECT_EQ(report->data().pid, 0);
    EXPECT_EQ(task_->attaches(), 0);
}

// Checks each fact against the script in the fixture's constructor.
TEST_F(CrashGatheringTest, TheProcessesFactsAreGatheredAndTheProcessLetGo) {
    auto report = gather(crash(6));
    const auto &d = report->data();
    EXPECT_EQ(d.processName, "App");
    EXPECT_EQ(d.parentProcessName, "launchd");
    EXPECT_EQ(d.ppid, 1);
    // The CPU type 7 with the 64-bit flag, 0x1000000, added.
    EXPECT_EQ(d.cpuType, 0x1000007);
    EXPECT_TRUE(d.is64Bit);
    // The UUID is written as lower-case hex without separators, at least through its first three
    // bytes: ab, cd, 00.
    EXPECT_EQ(d.sliceUUID.substr(0, 6), "abcd00");
    EXPECT_EQ(d.environment, (std::map<std::string, std::string>{{"HOME", "/var/mobile"}, {"A", "b=c"}}));
    // Thread 11 was delivered and is sampled first. The abort test, which switches symbol lookup
    // on, gets 1 from the same request.
    EXPECT_EQ(d.crashedThread, 0);
    EXPECT_EQ(d.highlightedThread, 1);
    // A thread without a name is labelled by its queue.
    EXPECT_EQ(d.threadNames, (std::vector<std::string>{"main", "Dispatch queue: com.example.queue"}));
    EXPECT_EQ(task_->attaches(), 1);
    // One attach must be matched by one detach, or the process would stay held after the report.
    EXPECT_EQ(task_->detaches(), 1);
    // The executable's image spans its text and header regions only; its path is standardised.
    ASSERT_EQ(d.binaryImages.size(), 1u);
    // The span runs from the header at 0xff000 to the end of the text at 0x108000, which is 0x9000
    // bytes.
    EXPECT_EQ(d.binaryImages[0].start, kText - 0x1000);
    EXPECT_EQ(d.binaryImages[0].size, 0x9000u);
    EXPECT_EQ(d.binaryImages[0].executablePath, "/Applications/App.app/App");
}

// The note is present in the process all the same, so its absence from the report comes from the
// preference.
TEST_F(CrashGatheringTest, WithoutSymbolLookupFramesAreAddressesAndNoAnnotationIsRead) {
    // Set before gather, since the constructor does the reading.
    Faultscribe::testkit::setSymbolicateCrashes(false);
    auto report = gather();
    EXPECT_TRUE(report->data().applicationSpecificInfo.empty());
    EXPECT_FALSE(report->data().backtraces[0][0].symbol);
    EXPECT_EQ(report->data().backtraces[0][0].address, kText + 0x110);
    // The flags are listed in the order the symbolicators were made; the second asks for images
    // only, and no names come with the frames.
    EXPECT_EQ(fakes_->flags, (std::vector<uint32_t>{0, Addrlore::kSymbolicatorImagesOnly}));
}

TEST_F(CrashGatheringTest, WithSymbolLookupFramesAreNamedAndAnnotationsRead) {
    Faultscribe::testkit::setSymbolicateCrashes(true);
    auto report = gather();
    const auto &frame = report->data().backtraces[0][0];
    EXPECT_EQ(frame.symbol, "main");
    // The frame at 0x100110 lies 16 bytes past this start, which gives the "main + 16" in the text
    // below.
    EXPECT_EQ(frame.symbolStart, kText + 0x100);
    EXPECT_EQ(frame.sourceLine, 12u);
    // The scripted note has no line end; the report adds one.
    EXPECT_EQ(report->data().applicationSpecificInfo, "the app's own note\n");
    EXPECT_NE(report->description().find(
                  "Thread 0 Crashed:\n0   App                           \t0x0000000000100110 main + "
                  "16 (main.c:12)\n"),
              std::string::npos)
        << report->description();
}

// Thread 11 is the one delivered, but abort is on thread 12, so the report must move to index 1
// and fetch that thread's registers.
TEST_F(CrashGatheringTest, AnAbortFrameOnSignal6MakesItsThreadTheCrashedOne) {
    Faultscribe::testkit::setSymbolicateCrashes(true);
    // Four words, unlike the three in the request, so the state checked below cannot be the
    // delivered one.
    task_->states[12] = {9, 8, 7, 6};
    auto report = gather(crash(6));
    EXPECT_EQ(report->data().crashedThread, 1);
    EXPECT_EQ(report->data().threadState, (std::vector<uint32_t>{9, 8, 7, 6}));
    // Another signal leaves the crashed thread as delivered.
    report = gather(crash(11));
    EXPECT_EQ(report->data().crashedThread, 0);
    EXPECT_EQ(report->data().threadState, (std::vector<uint32_t>{1, 2, 3}));
}

// The exception leaves the report's constructor, so no report exists to clean up later; the detach
// has to happen while the exception passes.
TEST_F(CrashGatheringTest, APlatformExceptionMidWalkIsRaisedAgainWithTheProcessDetached) {
    Faultscribe::testkit::setSymbolicateCrashes(true);
    // A copy of the first owner gives the walk an index 1 to throw at, after one owner has already
    // been seen.
    fake_.owners.push_back(fake_.owners[0]);
    fake_.throwAtOwner = 1;
    EXPECT_THROW(gather(), Addrlore::PlatformException);
    EXPECT_EQ(task_->attaches(), 1);
    EXPECT_EQ(task_->detaches(), 1);
}

// Each address is rounded down to a multiple of 4 and lowered by 4, from the return address to the
// call: 0x1005 becomes 0x1004, then 0x1000. Words that are no address vanish but the blanks around
// them stay, which leaves three in the second case. A missing bracket on either side gives an
// empty result, and text after the first closing bracket is ignored.
TEST_F(CrashGatheringTest, TheLastExceptionBacktraceNamesEachCall) {
    struct Case {
        const char *text, *want;
    } cases[] = {
        {"(0x1005 0x2009)", "(0x1000 0x2004)"},
        {"( 0x10  zz 0x20 )", "( 0xc   0x1c )"},
        {"(0x10", ""},
        {"0x10)", ""},
        {"(0x11) trailing)", "(0xc)"},
        {"()", "()"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Faultscribe::rebuildLastExceptionBacktrace(c.text), c.want) << c.text;
    // The runtime's symbol is the text's own address, with no pointer between, unlike the
    // annotation symbols; hence pokeText alone.
    FakeOwner runtime;
    runtime.owner = {Addrlore::kCoreRuntimeOwner, "/usr/lib/core", std::nullopt, "arm64", {}};
    runtime.symbols = {{"__last_exception_backtrace__", "__last_exception_backtrace__", 0x500000, 8, {}, {}}};
    fake_.owners.push_back(runtime);
    task_->pokeText(0x500000, "(0x1005 0x2009)");
    EXPECT_EQ(gather()->data().lastExceptionBacktrace, "(0x1000 0x2004)");
}

// The offsets follow the 64-bit dyld_all_image_infos: the version string's pointer at 48, the
// error message's at 56, the termination flags at 64.
TEST_F(CrashGatheringTest, TheLoaderRecordGivesTheLoadersError) {
    // The record's address and its format; 1 is the format accepted here.
    task_->loader = {0x600000, 1};
    std::vector<uint8_t> record(112);
    record[0] = 5;
    // Stores eight bytes, lowest first, whatever the host's byte order.
    auto put = [&](size_t at, uint64_t value) {
        for (int i = 0; i < 8; ++i)
            record[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(56, 0x610000);
    put(48, 0x620000);
    put(64, 1);
    task_->poke(0x600000, record);
    task_->pokeText(0x610000, "Library not loaded");
    task_->pokeText(0x620000, "loader-9");
    auto report = gather();
    EXPECT_TRUE(report->data().fatalDyldError);
    EXPECT_TRUE(report->data().execFailure);
    EXPECT_EQ(report->data().dyldError, "Library not loaded\n  Dyld Version: loader-9\n");
    // The record stays in place and only its format changes, so the type alone causes the refusal.
    task_->loader.format = 2;
    EXPECT_EQ(gather()->data().dyldError, "TASK_DYLD_INFO failed with unknown type");
    // The format is still 2, so this also shows that a failed call is reported ahead of an unknown
    // type. The message ends with the text of the error number.
    task_->fail(Call::LoaderInformation, ENOTSUP);
    EXPECT_EQ(gather()->data().dyldError, "TASK_DYLD_INFO failed: Operation not supported");
}

// Adds a second annotation symbol, whose text is the path of a file to include. Symbol lookup is
// on, since without it the annotation symbols are not read.
class AnnotationFileTest : public CrashGatheringTest {
protected:
    AnnotationFileTest() {
        Faultscribe::testkit::setSymbolicateCrashes(true);
        fake_.owners[0].symbols.push_back(
            {"__faultledger_file__", "___faultledger_file__", kFile, 8, {}, {}});
        // The file is written under /private/var while the tests name it under /var, so reading it
        // also shows that the two spellings reach one place.
        env_.root().writeFile("/private/var/mobile/notes/crash.txt", "from the file");
    }
    // Call before gather. The address is apart from the note's, so both annotations can be present
    // at once.
    void pathIs(const std::string &path) { pointerTo(kFile, 0x310000, path); }
    bool present(const char *path) { return std::filesystem::exists(env_.root().hostPath(path)); }
};

// The note comes first and the file's text after it, each ending in a line break.
TEST_F(AnnotationFileTest, AnOwnedRegularFileIsReadAndRemoved) {
    pathIs("/var/mobile/notes/crash.txt");
    EXPECT_EQ(gather()->data().applicationSpecificInfo, "the app's own note\nfrom the file\n");
    EXPECT_FALSE(present("/private/var/mobile/notes/crash.txt"));
}

// In the refused cases the note still appears, so only the file is passed over and the rest of the
// report goes on.
TEST_F(AnnotationFileTest, ALinkAForeignFileOrASwappedFolderIsLeftAlone) {
    // This link replaces a folder in the middle of the path, the next one the last component; both
    // lead to the real file and both must be refused.
    std::filesystem::create_symlink(env_.root().hostPath("/private/var/mobile/notes"),
                                    env_.root().hostPath("/private/var/mobile/link"));
    std::filesystem::create_symlink(env_.root().hostPath("/private/var/mobile/notes/crash.txt"),
                                    env_.root().hostPath("/private/var/mobile/notes/leaf"));
    for (const char *path : {"/var/mobile/link/crash.txt", "/var/mobile/notes/leaf"}) {
        pathIs(path);
        EXPECT_EQ(gather()->data().applicationSpecificInfo, "the app's own note\n") << path;
        EXPECT_TRUE(present("/private/var/mobile/notes/crash.txt")) << path;
    }
    pathIs("/var/mobile/notes/crash.txt");
    // The file keeps its owner; it is the process that now seems to belong to another user.
    task_->record.uid = ::getuid() + 1;
    EXPECT_EQ(gather()->data().applicationSpecificInfo, "the app's own note\n");
    EXPECT_TRUE(present("/private/var/mobile/notes/crash.txt"));
    // Without the process record the owner is unknown: nothing is read.
    task_->record.uid = ::getuid();
    task_->fail(Call::ProcessRecord, ESRCH);
    EXPECT_EQ(gather()->data().applicationSpecificInfo, "the app's own note\n");
    EXPECT_TRUE(present("/private/var/mobile/notes/crash.txt"));
    task_->failures.clear();

    // The folder is swapped for another holding a file of that name while the file is read: the
    // file read goes, the one swapped in stays.
    task_->record.uid = ::getuid();
    // The step runs after the read and before the removal. Removing by path would delete the
    // newcomer and leave the original in the renamed folder, so the two checks at the end tell the
    // cases apart.
    Faultscribe::testkit::onStep("annotation-file", [this] {
        std::filesystem::rename(env_.root().hostPath("/private/var/mobile/notes"),
                                env_.root().hostPath("/private/var/mobile/old"));
        env_.root().writeFile("/private/var/mobile/notes/crash.txt", "swapped in");
    });
    EXPECT_EQ(gather()->data().applicationSpecificInfo, "the app's own note\nfrom the file\n");
    EXPECT_TRUE(present("/private/var/mobile/notes/crash.txt"));
    EXPECT_FALSE(present("/private/var/mobile/old/crash.txt"));
}

TEST_F(CrashGatheringTest, BundleInformationComesFromTheBundleAndTheRegistry) {
    // The identifier here is the key to the registry record below; the versions come from the
    // bundle alone.
    env_.root().writeFile("/Applications/App.app/Info.plist",
                          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                          "<string>com.example.app</string><key>CFBundleVersion</key><string>7</string>"
                          "<key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>");
    env_.root().writeFile("/Applications/App.app/App", "");
    appregistry::ApplicationRecord app;
    app.identifier = "com.example.app";
    app.bundlePath = "/Applications/App.app";
    app.applicationType = "User";
    // Reappears as the report's Beta Identifier, while the entitlement below makes the report
    // count as beta.
    app.vendorIdentifier = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    app.storeItemIdentifier = 42;
    app.entitlements = platform::Value::dictionary({{"beta-reports-active", platform::Value(true)}});
    ASSERT_TRUE(appregistry::Registry::install(app).ok());
    auto report = gather();
    // Building the report does not fill in the bundle's facts; this separate call does, and it
    // must come before they are read.
    report->loadBundleInfo();
    const auto &d = report->data();
    // The short version comes first, with the bundle version in brackets.
    EXPECT_EQ(report->processVersion(), "1.0 (7)");
    EXPECT_EQ(d.bundleID, "com.example.app");
    EXPECT_EQ(d.varnockID, 42);
    EXPECT_TRUE(d.isBeta);
    EXPECT_FALSE(d.isFirstParty);
    EXPECT_NE(report->description().find("Beta Identifier:     E621E1F8-C36C-495A-93FC-0C247A3E6E5F\n"),
              std::string::npos);

    // An extension's identifier finds its containing application.
    ASSERT_TRUE(appregistry::Registry::remove("com.example.app").ok());
    appregistry::ApplicationRecord extension;
    extension.identifier = "com.example.app";
    extension.kind = appregistry::RecordKind::Extension;
    extension.containingApplication = "com.example.host";
    appregistry::ApplicationRecord host;
    host.identifier = "com.example.host";
    // The type is set on the host alone, so a first-party result proves that the containing
    // application was followed. Neither record has the beta entitlement.
    host.applicationType = "System";
    ASSERT_TRUE(appregistry::Registry::install(extension).ok());
    ASSERT_TRUE(appregistry::Registry::install(host).ok());
    report = gather();
    report->loadBundleInfo();
    EXPECT_TRUE(report->data().isFirstParty);
    EXPECT_FALSE(report->data().isBeta);
}

} // namespace

} // namespace faultscribe_tests
