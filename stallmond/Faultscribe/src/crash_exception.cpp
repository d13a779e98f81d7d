// The crash report's tables and formatters: exception, signal and processor names, the exception's
// subtype or codes, the crashed thread's registers.
#include <Faultscribe/crash_report.h>

#include <stallmond/log.h>

namespace Faultscribe {

using stallmond::textf;

namespace {

// Bit 24 of codeSigningStatus; signalName looks at it just for signal 9.
constexpr uint32_t kKilledForCodeSignature = 0x1000000;
// Bit 3 of dirtyFlags; together with signal 6 it selects the LAUNCH_HANG text.
constexpr uint32_t kDirtyLaunchInProgress = 0x8;

// The position of a name is its bit number, so the order of the list must not change. 0x5 with
// CLOSE, DUP, SOCKET_IPC gives "CLOSE, SOCKET_IPC". Bits past the end of the list are ignored,
// which is why callers can pass the word with the guard type still in its top three bits.
std::string flavourNames(uint32_t bits, std::initializer_list<const char *> names) {
    std::string out;
    uint32_t bit = 1;
    for (const char *name : names) {
        if (bits & bit)
            out += std::string(out.empty() ? "" : ", ") + name;
        bit <<= 1;
    }
    return out;
}

} // namespace

std::string CrashReport::exceptionTypeDescription() const {
    static const char *const names[] = {"EXC_BAD_ACCESS", "EXC_BAD_INSTRUCTION", "EXC_ARITHMETIC",
                                        "EXC_EMULATION",  "EXC_SOFTWARE",        "EXC_BREAKPOINT",
                                        "EXC_SYSCALL",    "EXC_MACH_SYSCALL",    "EXC_RPC_ALERT",
                                        "EXC_CRASH",      "EXC_RESOURCE",        "EXC_GUARD"};
    int32_t type = data_.exceptionType;
    // Types count from 1 and the table from 0. Anything else, negative values included, is printed
    // as eight hexadecimal digits: 13 gives "0000000D".
    if (type >= 1 && type <= 12)
        return names[type - 1];
    return textf("%08X", static_cast<unsigned>(type));
}

std::string CrashReport::signalName() const {
    static const char *const names[] = {
        "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGEMT", "SIGFPE",
        "SIGKILL", "SIGBUS",    "SIGSEGV", "SIGSYS",   "SIGPIPE", "SIGALRM", "SIGTRM", "SIGURG",
        "SIGSTOP", "SIGTSTP",   "SIGCONT", "SIGCHLD",  "SIGTTIN", "SIGTTOU", "SIGIO",  "SIGXCPU",
        "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGINFO", "SIGUSR1", "SIGUSR2"};
    int32_t signal = data_.signal;
    // No signal gives an empty string, not a name.
    if (signal == 0)
        return {};
    // Handled ahead of the table because a kill can carry a code-signing reason; a missing status
    // gives plain "SIGKILL".
    if (signal == 9)
        return data_.codeSigningStatus && (*data_.codeSigningStatus & kKilledForCodeSignature)
                   ? "SIGKILL - CODESIGNING"
                   : "SIGKILL";
    if (signal >= 1 && signal <= 31)
        return names[signal - 1];
    return textf("Signal %d", signal);
}

// 0x1000007 is type 7 with the 64-bit flag 0x1000000 added. A type without a case here falls to
// hexadecimal, so 64-bit ARM prints as "0100000C".
std::string CrashReport::cpuTypeDescription() const {
    switch (data_.cpuType) {
    case 7:
        return "X86";
    case 12:
        return "ARM";
    case 0x1000007:
        return "X86-64";
    default:
        return textf("%08X", static_cast<unsigned>(data_.cpuType));
    }
}

// The resource type is the top three bits of the first code: 0x6000000000000000 gives 3. The value
// is made unsigned before the shift so that a set top bit is not spread downwards. 0 means not a
// resource exception, or one without codes.
uint32_t CrashReport::excResourceType() const {
    if (data_.exceptionType != 11 || data_.exceptionCodes.empty())
        return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(data_.exceptionCodes[0]) >> 61);
}

// Tries a readable subtype for guard, resource and bad-access exceptions, then the launch hang,
// and falls back to the raw codes if the text is still empty. `withPrefix` selects the labelled
// report lines; without it the same facts come out as one short text.
std::string CrashReport::exceptionCodesDescription(bool withPrefix) const {
    std::string out;
    const auto &codes = data_.exceptionCodes;
    // Missing codes are read as 0, so the decoding below needs no length checks.
    uint64_t code0 = codes.empty() ? 0 : static_cast<uint64_t>(codes[0]);
    uint64_t code1 = codes.size() < 2 ? 0 : static_cast<uint64_t>(codes[1]);
    auto hi = static_cast<uint32_t>(code0 >> 32);
    auto lo = static_cast<uint32_t>(code0);
    // Messages begin with a space, which serves both forms: after "Exception Message:" on a line
    // of its own, or straight after the name as in "CPU (Limit ...".
    auto subtype = [&](const std::string &name, const std::string &message) {
        if (withPrefix)
            out += "Exception Subtype: ";
        out += name;
        if (withPrefix)
            out += "\nException Message:";
        out += message;
    };
    if (data_.exceptionType == 12) {
        // The top three bits hold the guard type, the low bits of `hi` the operations, and the low
        // 28 bits of `lo` the port or descriptor. 0x4000000100000005 is type 2, CLOSE, descriptor
        // 5. Other guard types leave the text empty and so end up as raw codes.
        uint32_t guard = hi >> 29;
        if (guard == 1)
            subtype("GUARD_TYPE_MACH_PORT", textf(" %s on mach port %u (guarded with 0x%016llx)",
                                                  flavourNames(hi, {"DESTROY", "MOD_REFS", "SET_CONTEXT",
                                                                    "UNGUARDED", "INCORRECT_GUARD"})
                                                      .c_str(),
                                                  lo & 0x0FFFFFFFu, static_cast<unsigned long long>(code1)));
        else if (guard == 2)
            subtype("GUARD_TYPE_FD",
                    textf(" %s on file descriptor %u (guarded with 0x%016llx)",
                          flavourNames(hi, {"CLOSE", "DUP", "SOCKET_IPC", "FILEPORT"}).c_str(),
                          lo & 0x0FFFFFFFu, static_cast<unsigned long long>(code1)));
    } else if (data_.exceptionType == 11) {
        // Each resource type packs its fields differently. For CPU the low 7 bits are the limit
        // and the rest of `lo` the seconds: 0x5A32 is 50% over 180 seconds. For wakeups the limit
        // is bits 0-11 and the seconds bits 20-39: 0x12C00096 in the low word is 150 per second
        // over 300 seconds.
        uint32_t resource = hi >> 29;
        if (resource == 1)
            subtype((hi & 0x1c000000u) == 0x8000000u ? "CPU_FATAL" : "CPU",
                    textf(" (Limit %u%%) Observed %u%% over %u secs", lo & 0x7fu,
                          static_cast<uint32_t>(code1) & 0x7fu, lo >> 7));
        else if (resource == 2)
            subtype("WAKEUPS",
                    textf(" (Limit %u/sec) Observed %u/sec over %u secs",
                          static_cast<unsigned>(code0 & 0xfff), static_cast<unsigned>(code1 & 0xfffff),
                          static_cast<unsigned>((code0 >> 20) & 0xfffff)));
        else if (resource == 3)
            subtype("MEMORY",
                    textf(" (Limit %u MB) Crossed High Water Mark", static_cast<unsigned>(code0 & 0x1fff)));
    } else if (data_.exceptionType == 1) {
        // Kept signed, unlike code0, so that a negative code stays "unknown" instead of passing
        // the test for values above 256.
        auto signedCode0 = codes.empty() ? 0 : codes[0];
        const char *name = "unknown";
        if (signedCode0 > 256) {
            static const char *const arm[] = {"EXC_ARM_DA_ALIGN", "EXC_ARM_DA_DEBUG", "EXC_ARM_SP_ALIGN",
                                              "EXC_ARM_SWP"};
            // The four ARM codes are consecutive, so 258 picks entry 1, EXC_ARM_DA_DEBUG; higher
            // values keep "unknown".
            if (signedCode0 >= 257 && signedCode0 <= 260)
                name = arm[signedCode0 - 257];
        } else if (signedCode0 == 1) {
            name = "KERN_INVALID_ADDRESS";
        } else if (signedCode0 == 2) {
            name = "KERN_PROTECTION_FAILURE";
        }
        if (withPrefix)
            out += "Exception Subtype: ";
        out += textf("%s at 0x%08x", name, static_cast<uint32_t>(code1));
    }
    // With the prefix the launch hang replaces whatever was decoded above; without it the text is
    // appended. Either way the result is no longer empty, so the raw codes are not printed.
    if (data_.signal == 6 && (data_.dirtyFlags & kDirtyLaunchInProgress)) {
        if (withPrefix) {
            out = "Exception Subtype: LAUNCH_HANG\nException Message: The extension took too much time to "
                  "initialize";
        } else {
            out += "LAUNCH_HANG The extension took too much time to initialize";
        }
    }
    // Also reached by exception types with no decoding above, such as EXC_CRASH. Without codes the
    // result is an empty string, with no label.
    if (out.empty() && !codes.empty()) {
        if (withPrefix)
            out += "Exception Codes: ";
        for (size_t i = 0; i < codes.size(); ++i)
            out += textf("%s0x%016llx", i ? ", " : "", static_cast<unsigned long long>(codes[i]));
    }
    return out;
}

std::string CrashReport::threadStateDescription() const {
    std::string thread = data_.crashedThread < 0 ? "Unknown thread" : textf("Thread %d", data_.crashedThread);
    const auto &r = data_.threadState;
    // Flavor 5 is ARM's "no state" value; an empty register list is treated the same way.
    if (data_.threadStateFlavor == 5 || r.empty())
        return "No thread state (register information) available";
    // The layout below reads r[0] to r[16]: r0 to r12, sp, lr, pc and cpsr. Fewer than 17 words,
    // or another flavor, is therefore reported by its numbers and not printed as registers.
    if (data_.threadStateFlavor != 1 || r.size() < 17)
        return textf("%s crashed with unknown flavor: %d, state_count: %d\n", thread.c_str(),
                     data_.threadStateFlavor, static_cast<int>(r.size()));
    return textf("%s crashed with ARM Thread State (32-bit):\n"
                 "    r0: 0x%08x    r1: 0x%08x      r2: 0x%08x      r3: 0x%08x\n"
                 "    r4: 0x%08x    r5: 0x%08x      r6: 0x%08x      r7: 0x%08x\n"
                 "    r8: 0x%08x    r9: 0x%08x     r10: 0x%08x     r11: 0x%08x\n"
                 "    ip: 0x%08x    sp: 0x%08x      lr: 0x%08x      pc: 0x%08x\n"
                 "  cpsr: 0x%08x\n",
                 thread.c_str(), r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11],
                 r[12], r[13], r[14], r[15], r[16]);
}

} // namespace Faultscribe
