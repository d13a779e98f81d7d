// stallsnap: the hang tracer's tool. "describe <file>" renders a stack-snapshot buffer as a report
// does; "convert [<spool file>]" converts one spool file, or the whole spool folder, into reports;
// "snapshot [--target PID]..." takes a snapshot now and describes it.
#include <stallmond/converter.h>
#include <stallmond/describer.h>

#include <kernel/snapshot_format.h>
#include <kernel/stack_snapshot.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Returns the exit status 2, so that callers can write "return usage()".
int usage() {
    std::fprintf(stderr,
                 "usage: stallsnap describe <file> | convert [<spool file>] | snapshot [--target PID]...\n");
    return 2;
}

} // namespace

// A command with the wrong number of arguments matches none of the branches and ends in usage.
// Files that cannot be read and failed snapshots give 1.
int main(int argc, char **argv) {
    if (argc < 2)
        return usage();
    std::string command = argv[1];
    if (command == "describe" && argc == 3) {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "stallsnap: cannot read %s\n", argv[2]);
            return 1;
        }
        // The extra parentheses around the first iterator stop the line from being parsed as a
        // function declaration.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string text;
        stallmond::SlideMap slides;
        stallmond::describeSnapshot(text, bytes.data(), bytes.size(), 0, nullptr, slides);
        // Written by length, so a zero byte in the text does not cut the output short.
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    // With a file named, the path of each report made is printed. Converting the whole folder
    // prints nothing here, and both forms exit with 0.
    if (command == "convert" && argc <= 3) {
        if (argc == 3)
            for (const auto &report : stallmond::emitFrostframe(argv[2]))
                std::printf("%s\n", report.c_str());
        else
            stallmond::convertSpoolFolder();
        return 0;
    }
    if (command == "snapshot") {
        std::vector<pid_t> targets;
        // Options are read in pairs: for "snapshot --target 12 --target 34", i is 2 and then 4,
        // and the pids come from positions 3 and 5.
        for (int i = 2; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--target") != 0)
                return usage();
            targets.push_back(static_cast<pid_t>(std::atoi(argv[i + 1])));
        }
        // The targets are state of the shared snapshot source, so they have to be set before the
        // snapshot is taken.
        kernel::stackSnapshotSource().setFrameTargets(targets);
        // The buffer is allocated at full size up front; size then says how much of it was filled,
        // and only that part is described.
        std::vector<uint8_t> buffer(stallmond::kSnapshotBufferSize);
        size_t size = 0;
        int error = kernel::stack_snapshot(
            -1, kernel::snapshot::kFlagLoadInfo | kernel::snapshot::kFlagMemoryStatistics, buffer.data(),
            buffer.size(), &size);
        if (error != 0) {
            std::fprintf(stderr, "stallsnap: snapshot failed: %s\n", std::strerror(error));
            return 1;
        }
        std::string text;
        stallmond::SlideMap slides;
        stallmond::describeSnapshot(text, buffer.data(), size, 0, nullptr, slides);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    return usage();
}
