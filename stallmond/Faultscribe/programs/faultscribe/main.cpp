// faultscribe: runs the report writers.
//   frostframe [--no-syslog] [REASON]   a stack-snapshot report of the live system
//   crash PID SIGNAL                    a crash report of a stopped process of the same user
//                                       (exception 10 with the signal, the pid in the second code)
#include <Faultscribe/crash_report.h>
#include <Faultscribe/frostframe_report.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: faultscribe frostframe [--no-syslog] [REASON]\n"
                         "       faultscribe crash PID SIGNAL\n");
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
        if (std::strcmp(argv[i], "--no-syslog") == 0)
            syslog = false;
        else if (i == argc - 1)
            reason = argv[i];
        else
            return usage();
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

} // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "frostframe") == 0)
        return frostframe(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "crash") == 0)
        return crash(argc, argv);
    return usage();
}
