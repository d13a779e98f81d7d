// The crash report text: a golden report; the exception, signal and processor tables; exception
// subtypes; register flavours; frame lines of 32- and 64-bit processes with image names cut at 31
// characters; sorted images with their display hints; the triggering-thread line.
#include "fixture.h"

#include <Faultscribe/crash_report.h>

namespace faultscribe_tests {

namespace {

using Faultscribe::BinaryImage;
using Faultscribe::CrashData;
using Faultscribe::CrashReport;
using Faultscribe::Frame;

// Fills CrashData by hand, builds a CrashReport from it and compares the text it renders, so no
// process has to crash. The sample holds a complete crash for the golden report, while the other
// tests start from default data and set only the fields they look at. The report is checked both
// as a whole and through its single description methods. Spacing, letter case and line ends are
// part of the expected text, so a change to the format has to be made here too.
class CrashReportTest : public ReportTest {
protected:
    static CrashData sample() {
        CrashData d;
        d.pid = 321;
        d.ppid = 1;
        d.processName = "Crashy";
        d.executablePath = "/Applications/Crashy.app/Crashy";
        d.parentProcessName = "launchd";
        d.cpuType = 0x1000007;
        d.date = platform::Date::fromUnixSeconds(1700000000.25);
        d.startSeconds = 1699999990;
        d.startMicroseconds = 500000;
        d.exceptionType = 1;
        // With exception type 1 these render as "KERN_INVALID_ADDRESS at 0x00000010": the first
        // code picks the name and the second is the address.
        d.exceptionCodes = {1, 0x10};
        d.signal = 11;
        d.crashedThread = 0;
        d.threadStateFlavor = 5;
        d.bundleID = "com.example.crashy";
        d.bundleVersion = "12";
        d.shortVersion = "1.2";
        // The first frame has a symbol, so its offset counts from the symbol's start: 0x100000010
        // - 0x100000000 gives "main + 16". The second has none and falls back to the base of the
        // image that holds it, giving "0x7f0000000000 + 32".
        d.backtraces = {{{0x100000010, "main", 0x100000000, "main.c", 7}, {0x7f0000000020, {}, {}, {}, {}}},
                        {{0x100000030, {}, {}, {}, {}}}};
        // The empty name makes thread 0 print no name line; thread 1 gets one.
        d.threadNames = {"", "worker"};
        // The images are out of address order on purpose, since the report sorts them by base. The
        // one without a UUID keeps its place in the sorted list, at index 1, but is left out of
        // the printed images.
        d.binaryImages = {
            {"", "/usr/lib/libc.so.6", "x86_64", "", Faultscribe::UUIDBytes{0xcd}, 0x7f0000000000, 0x1000},
            {"", "/Applications/Crashy.app/Crashy", "x86_64", "", Faultscribe::UUIDBytes{0xab, 0x01},
             0x100000000, 0x2000},
            {"", "/no/uuid", "x86_64", "", std::nullopt, 0x200000000, 0x10},
        };
        // The hint is keyed by path and changes only the image's display name. Frame lines and the
        // image list still print "libc.so.6".
        d.displayNameHints = {{"/usr/lib/libc.so.6", "C library"}};
        return d;
    }
};

TEST_F(CrashReportTest, GoldenReport) {
    setProperty("InverseDeviceID", platform::Value(std::string("KEY")));
    kernel::testkit::setSystemInfo(kernel::SystemInfo{"Velo1,1", "Kernel X", false, false});
    systemVersion("Halvet OS", "9.1", "13A1");
    CrashReport report(sample());
    // The identifier is made by the report itself, so it is read back and put into the expected
    // text.
    std::string incident = report.incidentID();
    // Formats with the report's own time helper, so the expected text holds in whatever time zone
    // the test runs.
    auto when = [](double unix) {
        return Faultscribe::localTime(platform::Date::fromUnixSeconds(unix), "%Y-%m-%d %H:%M:%S.%F %z", true);
    };
    // The launch time joins seconds and microseconds: 1699999990 and 500000 give 1699999990.5. An
    // image's printed end is its last byte, so base 0x100000000 with size 0x2000 ends at
    // 0x100001fff.
    std::string expected = "Incident Identifier: " + incident +
                           "\nFaultledger Key:     KEY\n"
                           "Hardware Model:      Velo1,1\n"
                           "Process:             Crashy [321]\n"
                           "Path:                /Applications/Crashy.app/Crashy\n"
                           "Identifier:          com.example.crashy\n"
                           "Version:             1.2 (12)\n"
                           "Code Type:           X86-64 (Native)\n"
                           "Parent Process:      launchd [1]\n\n"
                           "Date/Time:           " +
                           when(1700000000.25) + "\nLaunch Time:         " + when(1699999990.5) +
                           "\nOS Version:          Velomar 9.1 (13A1)\n"
                           "Report Version:      104\n\n"
                           "Exception Type:  EXC_BAD_ACCESS (SIGSEGV)\n"
                           "Exception Subtype: KERN_INVALID_ADDRESS at 0x00000010\n"
                           "Triggered by Thread:  0\n\n"
                           "Thread 0 Crashed:\n"
                           "0   Crashy                        \t0x0000000100000010 main + 16 (main.c:7)\n"
                           "1   libc.so.6                     \t0x00007f0000000020 0x7f0000000000 + 32\n\n"
                           "Thread 1 name:  worker\n"
                           "Thread 1:\n"
                           "0   Crashy                        \t0x0000000100000030 0x100000000 + 48\n\n"
                           "No thread state (register information) available\n"
                           "Binary Images:\n"
                           "0x100000000 - 0x100001fff Crashy x86_64  <ab010000000000000000000000000000> "
                           "/Applications/Crashy.app/Crashy\n"
                           "0x7f0000000000 - 0x7f0000000fff libc.so.6 x86_64  "
                           "<cd000000000000000000000000000000> /usr/lib/libc.so.6\n";
    EXPECT_EQ(report.description(), expected);
    // Index 2 is libc, which was first in the sample: sorted by base, 0x7f0000000000 comes after
    // 0x100000000 and 0x200000000.
    EXPECT_EQ(report.binaryImages()[2].displayName, "C library");
    EXPECT_EQ(report.binaryImages()[0].displayName, "Crashy");
    // This is the first address past Crashy, base plus size, and it belongs to no image.
    EXPECT_EQ(report.binaryImageForAddress(0x100002000), nullptr);
    EXPECT_EQ(report.logType(), "crash");
}

TEST_F(CrashReportTest, ExceptionSignalAndProcessorTables) {
    // Types outside 1 to 12 have no name and print as eight upper-case hex digits, so 13 gives
    // "0000000D" and -1 gives "FFFFFFFF".
    const std::vector<std::pair<int32_t, const char *>> types = {
        {1, "EXC_BAD_ACCESS"}, {2, "EXC_BAD_INSTRUCTION"}, {3, "EXC_ARITHMETIC"}, {4, "EXC_EMULATION"},
        {5, "EXC_SOFTWARE"},   {6, "EXC_BREAKPOINT"},      {7, "EXC_SYSCALL"},    {8, "EXC_MACH_SYSCALL"},
        {9, "EXC_RPC_ALERT"},  {10, "EXC_CRASH"},          {11, "EXC_RESOURCE"},  {12, "EXC_GUARD"},
        {0, "00000000"},       {13, "0000000D"},           {-1, "FFFFFFFF"}};
    for (const auto &[type, name] : types) {
        CrashData d;
        d.exceptionType = type;
        EXPECT_EQ(CrashReport(d).exceptionTypeDescription(), name) << type;
    }
    // The index is the signal number in BSD numbering, where 7 is SIGEMT and 10 is SIGBUS, unlike
    // on Linux. Number 0 gives an empty name, and 32, the first past the table, gives its number.
    const char *signals[] = {"",         "SIGHUP",  "SIGINT",  "SIGQUIT", "SIGILL",   "SIGTRAP",   "SIGABRT",
                             "SIGEMT",   "SIGFPE",  "SIGKILL", "SIGBUS",  "SIGSEGV",  "SIGSYS",    "SIGPIPE",
                             "SIGALRM",  "SIGTRM",  "SIGURG",  "SIGSTOP", "SIGTSTP",  "SIGCONT",   "SIGCHLD",
                             "SIGTTIN",  "SIGTTOU", "SIGIO",   "SIGXCPU", "SIGXFSZ",  "SIGVTALRM", "SIGPROF",
                             "SIGWINCH", "SIGINFO", "SIGUSR1", "SIGUSR2", "Signal 32"};
    for (int32_t s = 0; s <= 32; ++s) {
        CrashData d;
        d.signal = s;
        EXPECT_EQ(CrashReport(d).signalName(), signals[s]) << s;
    }
    CrashData killed;
    killed.signal = 9;
    // This status bit adds the suffix to SIGKILL; another bit, as in the 0x1 below, leaves the
    // name bare.
    killed.codeSigningStatus = 0x1000000;
    EXPECT_EQ(CrashReport(killed).signalName(), "SIGKILL - CODESIGNING");
    killed.codeSigningStatus = 0x1;
    EXPECT_EQ(CrashReport(killed).signalName(), "SIGKILL");
    // The last type has no name and falls back to eight hex digits, as exception types do.
    const std::vector<std::pair<int32_t, const char *>> cpus = {
        {7, "X86"}, {12, "ARM"}, {0x1000007, "X86-64"}, {0x100000C, "0100000C"}};
    for (const auto &[cpu, name] : cpus) {
        CrashData d;
        d.cpuType = cpu;
        EXPECT_EQ(CrashReport(d).cpuTypeDescription(), name);
    }
}

TEST_F(CrashReportTest, ExceptionSubtypes) {
    struct Case {
        int32_t type;
        std::vector<int64_t> codes;
        int32_t signal;
        uint32_t dirty;
        // The prefixed form labels its parts and puts subtype and message on lines of their own.
        // The bare form has neither labels nor line breaks.
        std::string withPrefix, bare;
    };
    // Packs two 32-bit halves into one code. The low half must fit in 32 bits, or it would run
    // into the high one.
    const auto hi = [](uint64_t h, uint64_t l) { return static_cast<int64_t>((h << 32) | l); };
    // For guard and resource exceptions the top three bits of the first code select the kind:
    // 0x20000000 in the high half is 1, 0x40000000 is 2. In the guard cases the rest of the high
    // half holds operation flags, so 0x5 gives DESTROY and SET_CONTEXT, and the low half names the
    // port or descriptor; 0xF0000007 prints as port 7. The processor case keeps its limit in the
    // low seven bits and the seconds above them: (180 << 7) | 50 reads as 50% over 180 secs. The
    // wake-up case has its seconds from bit 20 up.
    const std::vector<Case> cases = {
        {1,
         {2, 0x1234},
         11,
         0,
         "Exception Subtype: KERN_PROTECTION_FAILURE at 0x00001234",
         "KERN_PROTECTION_FAILURE at 0x00001234"},
        {1,
         {258, 4},
         10,
         0,
         "Exception Subtype: EXC_ARM_DA_DEBUG at 0x00000004",
         "EXC_ARM_DA_DEBUG at 0x00000004"},
        {1, {256, 0}, 10, 0, "Exception Subtype: unknown at 0x00000000", "unknown at 0x00000000"},
        {12,
         {hi(0x20000000 | 0x5, 0xF0000007), 0xabc},
         0,
         0,
         "Exception Subtype: GUARD_TYPE_MACH_PORT\nException Message: DESTROY, SET_CONTEXT on mach port 7 "
         "(guarded with 0x0000000000000abc)",
         "GUARD_TYPE_MACH_PORT DESTROY, SET_CONTEXT on mach port 7 (guarded with 0x0000000000000abc)"},
        {12,
         {hi(0x40000000 | 0x2, 3), 1},
         0,
         0,
         "Exception Subtype: GUARD_TYPE_FD\nException Message: DUP on file descriptor 3 (guarded with "
         "0x0000000000000001)",
         "GUARD_TYPE_FD DUP on file descriptor 3 (guarded with 0x0000000000000001)"},
        {11,
         {hi(0x20000000 | 0x8000000, (180u << 7) | 50), 95},
         0,
         0,
         "Exception Subtype: CPU_FATAL\nException Message: (Limit 50%) Observed 95% over 180 secs",
         "CPU_FATAL (Limit 50%) Observed 95% over 180 secs"},
        {11,
         {static_cast<int64_t>((2ull << 61) | (300ull << 20) | 150), 900},
         0,
         0,
         "Exception Subtype: WAKEUPS\nException Message: (Limit 150/sec) Observed 900/sec over 300 secs",
         "WAKEUPS (Limit 150/sec) Observed 900/sec over 300 secs"},
        {11,
         {static_cast<int64_t>((3ull << 61) | 0x2000 | 600)},
         0,
         0,
         "Exception Subtype: MEMORY\nException Message: (Limit 600 MB) Crossed High Water Mark",
         "MEMORY (Limit 600 MB) Crossed High Water Mark"},
        {1,
         {1, 8},
         6,
         0x8,
         "Exception Subtype: LAUNCH_HANG\nException Message: The extension took too much time to initialize",
         "KERN_INVALID_ADDRESS at 0x00000008LAUNCH_HANG The extension took too much time to initialize"},
        {10,
         {0, -1},
         6,
         0,
         "Exception Codes: 0x0000000000000000, 0xffffffffffffffff",
         "0x0000000000000000, 0xffffffffffffffff"},
        {10, {}, 6, 0, "", ""},
    };
    // The last cases cover the fallbacks. Dirty flag 0x8 with signal 6 puts LAUNCH_HANG in place
    // of the prefixed subtype, whereas the bare form keeps the subtype and appends the hang text
    // directly to it. Type 10 prints its raw codes at sixteen digits, so -1 becomes
    // 0xffffffffffffffff, and with no codes both forms are empty.
    for (const auto &c : cases) {
        CrashData d;
        d.exceptionType = c.type;
        d.exceptionCodes = c.codes;
        d.signal = c.signal;
        d.dirtyFlags = c.dirty;
        CrashReport report(d);
        EXPECT_EQ(report.exceptionCodesDescription(true), c.withPrefix) << c.withPrefix;
        EXPECT_EQ(report.exceptionCodesDescription(false), c.bare) << c.bare;
    }
}

TEST_F(CrashReportTest, ThreadStateFlavours) {
    CrashData d;
    d.crashedThread = 2;
    d.threadStateFlavor = 1;
    // Each value equals its index, so a register printed from the wrong slot shows at once: pc is
    // slot 15, 0x0000000f, and cpsr slot 16, 0x00000010.
    for (uint32_t i = 0; i < 17; ++i)
        d.threadState.push_back(i);
    EXPECT_EQ(CrashReport(d).threadStateDescription(),
              "Thread 2 crashed with ARM Thread State (32-bit):\n"
              "    r0: 0x00000000    r1: 0x00000001      r2: 0x00000002      r3: 0x00000003\n"
              "    r4: 0x00000004    r5: 0x00000005      r6: 0x00000006      r7: 0x00000007\n"
              "    r8: 0x00000008    r9: 0x00000009     r10: 0x0000000a     r11: 0x0000000b\n"
              "    ip: 0x0000000c    sp: 0x0000000d      lr: 0x0000000e      pc: 0x0000000f\n"
              "  cpsr: 0x00000010\n");
    // The 17 values are still in place, yet this flavour gives the fallback line with them.
    d.threadStateFlavor = 5;
    EXPECT_EQ(CrashReport(d).threadStateDescription(), "No thread state (register information) available");
    d.threadStateFlavor = 4;
    d.crashedThread = -1;
    // The count in the message stops at 144 although 200 values are present. The thread index of
    // -1 reads as "Unknown thread".
    d.threadState.resize(200);
    EXPECT_EQ(CrashReport(d).threadStateDescription(),
              "Unknown thread crashed with unknown flavor: 4, state_count: 144\n");
    // With no values at all the fallback line comes out, even for a flavour that is otherwise
    // reported as unknown.
    d.threadState.clear();
    EXPECT_EQ(CrashReport(d).threadStateDescription(), "No thread state (register information) available");
}

TEST_F(CrashReportTest, FrameLinesOf32BitProcessesAndLongImageNames) {
    CrashData d;
    d.is64Bit = false;
    // A resource exception makes the thread heading say "Attributed" and not "Crashed".
    d.exceptionType = 11;
    d.crashedThread = 0;
    // The suffix adds six characters, making names of 30 and 31. The first just fills the
    // 30-character column. The second loses its first four characters and gains "...", and 27 + 3
    // is 30 again.
    std::string thirty(24, 'a'), thirtyOne(25, 'b');
    thirty += ".dylib";
    thirtyOne += ".dylib";
    d.binaryImages = {{"", "/lib/" + thirty, "arm", "", Faultscribe::UUIDBytes{1}, 0x1000, 0x100},
                      {"", "/lib/" + thirtyOne, "arm", "", Faultscribe::UUIDBytes{2}, 0x2000, 0x100}};
    // The three frames take the three ways to an offset: from the image base, from the symbol, and
    // from 0 when no image holds the address, where 0x9000 prints as 36864. The second frame has a
    // line number but no file, so no source position is printed.
    d.backtraces = {{{0x1010, {}, {}, {}, {}}, {0x2020, "f", 0x2000, {}, 7}, {0x9000, {}, {}, {}, {}}}};
    CrashReport report(d);
    EXPECT_EQ(report.backtraceDescription(),
              "Thread 0 Attributed:\n"
              "0   " +
                  thirty +
                  "\t0x00001010 0x1000 + 16\n"
                  "1   ..." +
                  thirtyOne.substr(4) +
                  "\t0x00002020 f + 32\n"
                  "2   ???                           \t0x00009000 0 + 36864\n\n");
    // Default data gives each section its own placeholder line and a blank line after it.
    CrashData empty;
    EXPECT_EQ(CrashReport(empty).backtraceDescription(), "Backtrace not available\n\n");
    EXPECT_EQ(CrashReport(empty).binaryImagesDescription(), "Binary images description not available\n\n");
}

TEST_F(CrashReportTest, HeaderPlaceholdersAnnotationsAndTheTriggeringThread) {
    CrashData d;
    d.highlightedThread = 2;
    d.applicationSpecificInfo = "note";
    d.fatalDyldError = true;
    // The text is indented by two blanks, and its own newline does not lead to a second blank line
    // in the report.
    d.dyldError = "missing\n";
    d.lastExceptionBacktrace = "(0x1 0x2)";
    d.isBeta = true;
    // Only the first byte is given and the others are zero. This identifier prints in upper case
    // with dashes, unlike the image UUIDs.
    d.vendorID = Faultscribe::UUIDBytes{0xfe};
    std::string text = CrashReport(d).description();
    EXPECT_NE(text.find("Beta Identifier:     FE000000-0000-0000-0000-000000000000\n"), std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            "Process:             ??? [Unknown]\nPath:                ???\nIdentifier:          ???\n"
            "Version:             ???\nBeta:                YES\nCode Type:           00000000 (Native)\n"
            "Parent Process:      ??? [Unknown]\n\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("Exception Type:  00000000\n\nHighlighted Thread:  2\n\n"
                        "Application Specific Information:\nnote\n\n"
                        "Dyld Error Message:\n  missing\n\n"
                        "Last Exception Backtrace:\n(0x1 0x2)\n\n"),
              std::string::npos)
        << text;
    // With neither a crashed nor a highlighted thread the report says "Unknown"; above, the
    // highlighted-thread line stood in its place.
    CrashData plain;
    text = CrashReport(plain).description();
    EXPECT_NE(text.find("Triggered by Thread:  Unknown\n\nBacktrace not available\n\n"), std::string::npos)
        << text;
}

} // namespace

} // namespace faultscribe_tests
