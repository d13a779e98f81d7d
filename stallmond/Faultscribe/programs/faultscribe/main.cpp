// faultscribe: runs the report writers.
//   frostframe [--no-syslog] [--unwind PID] [REASON]
//                                       a stack-snapshot report of the live system (the user frames
//                                       of PID unwound)
//   crash PID SIGNAL                    a crash report of a stopped process of the same user
//                                       (exception 10 with the signal, the pid in the second code)
//   ktrace-list FILE CODES              the listing of a trace image (raw or its Base64 text)
#include <Faultscribe/crash_report.h>
#include <Faultscribe/frostframe_report.h>
#include <Faultscribe/ktrace_image.h>
#include <Faultscribe/ktrace_util.h>

#include <kernel/stack_snapshot.h>

#include <foundation/base64.h>
#include <foundation/files.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: faultscribe frostframe [--no-syslog] [--unwind PID] [REASON]\n"
                         "       faultscribe crash PID SIGNAL\n"
                         "       faultscribe ktrace-list FILE CODES\n");
    return 2;
}

bool number(const char *text, long *value) {
    char *end = nullptr;
    errno = 0;
    *value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && *value > 0 && *value <= 0x7fffffff;
}

int print(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int frostframe(int argc, char **argv) {
    bool syslog = true;
    std::string reason = "requested by faultscribe";
    for (int i = 2; i < argc; ++i) {
        long target = 0;
        if (std::strcmp(argv[i], "--no-syslog") == 0) {
            syslog = false;
        } else if (std::strcmp(argv[i], "--unwind") == 0 && i + 1 < argc && number(argv[i + 1], &target)) {
            kernel::stackSnapshotSource().setFrameTargets({static_cast<pid_t>(target)});
            ++i;
        } else if (i == argc - 1) {
            reason = argv[i];
        } else {
            return usage();
        }
    }
    Faultscribe::FrostframeReport report(reason, nullptr, 0);
    report.setIncludeSyslog(syslog);
    return print(report.systemReport());
}

int crash(int argc, char **argv) {
    long pid = 0, signal = 0;
    if (argc != 4 || !number(argv[2], &pid) || !number(argv[3], &signal) || signal > 64)
        return usage();
    Faultscribe::CrashRequest request;
    request.exceptionType = 10;
    request.codes = {static_cast<int64_t>(kernel::platformSignal(static_cast<int>(signal))) << 24, pid};
    // The main thread is the one whose handler stopped the process.
    request.thread = pid;
    request.threadStateFlavor = kernel::kThreadStateLinux;
    try {
        Faultscribe::CrashReport report(request);
        report.loadBundleInfo();
        return print(report.description());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "faultscribe: %s\n", e.what());
        return 1;
    }
}

int ktraceList(int argc, char **argv) {
    if (argc != 4)
        return usage();
    auto bytes = platform::files::readFile(argv[2]);
    if (!bytes.ok()) {
        std::fprintf(stderr, "faultscribe: cannot read %s\n", argv[2]);
        return 1;
    }
    Faultscribe::KTraceUtil trace;
    uint32_t version = 0;
    if (bytes->size() >= 4)
        std::memcpy(&version, bytes->data(), 4);
    // A raw image is listed as the capturer would have kept it; anything else is taken as its text.
    if (version == Faultscribe::kTraceImageVersion)
        trace.setBase64String(platform::base64Encode(*bytes));
    else
        trace.setBase64String(std::string(bytes->begin(), bytes->end()));
    return print(trace.symbolicatedStringFromCodesFile(argv[3]));
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "frostframe") == 0)
        return frostframe(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "crash") == 0)
        return crash(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "ktrace-list") == 0)
        return ktraceList(argc, argv);
    return usage();
}
