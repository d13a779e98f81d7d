// faultscribe: runs the report writers. "frostframe [--no-syslog] [REASON]" prints a stack-snapshot
// report of the live system.
#include <Faultscribe/frostframe_report.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: faultscribe frostframe [--no-syslog] [REASON]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || std::strcmp(argv[1], "frostframe") != 0)
        return usage();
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
    std::string text = report.systemReport();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
