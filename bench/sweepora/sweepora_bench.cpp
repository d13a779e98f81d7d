// The purge service's folder walks (10 % of the entries second links to a file, folders 12 deep) in a
// device root on the file system of TMPDIR: measuring 200,000 entries (with the files list, as a
// purge measures) against `du -s -B1`, and removing the contents of 10,000 (as a purge removes a
// folder whole, counting what its last links free) against `rm -rf`, each on a tree of its own built
// the same way. Removal pays for syncing every unlink, so its tree is smaller to keep the run short.
// Every tree is synced to disk before it is timed, so no run pays for the writing of the one before.
#include "../bench_timing.h"

#include <SweeporaSystemFiles/folder_measure.h>
#include <SweeporaSystemFiles/folder_removal.h>

#include <foundation/device_root.h>
#include <foundation/log.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kDepth = 12;
constexpr int kEntries = 200000;
constexpr int kLinks = kEntries / 10;
constexpr int kPurgeEntries = 10000;
constexpr int kRounds = 3;

// 2^12 leaf folders at depth 12 (each level "0" and "1"); the files and second links spread over
// the leaves, each link naming a file of another leaf.
void buildTree(const std::string &top, int entries) {
    const int links = entries / 10;
    std::vector<std::string> leaves;
    for (int leaf = 0; leaf < (1 << kDepth); ++leaf) {
        std::string path = top;
        for (int level = kDepth - 1; level >= 0; --level)
            path += (leaf >> level & 1) ? "/1" : "/0";
        leaves.push_back(path);
        fs::create_directories(path);
    }
    std::string block(1000, 'l');
    std::vector<std::string> files;
    for (int i = 0; i < entries - links; ++i) {
        std::string path =
            leaves[static_cast<size_t>(i) % leaves.size()] + "/file-" + std::to_string(i) + ".log";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        (void)!::write(fd, block.data(), static_cast<size_t>(i % 3 + 1) * 333);
        ::close(fd);
        files.push_back(path);
    }
    for (int i = 0; i < links; ++i) {
        const std::string &target = files[static_cast<size_t>(i) * 7 % files.size()];
        std::string path =
            leaves[(static_cast<size_t>(i) + 1) % leaves.size()] + "/link-" + std::to_string(i) + ".log";
        (void)!::link(target.c_str(), path.c_str());
    }
    ::sync();
}

// Runs a command (no shell) with its output to /dev/null; its wall time in seconds.
double timeCommand(std::vector<std::string> argv) {
    return bench::secondsOf([&] {
        pid_t pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            std::vector<char *> args;
            for (auto &a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::waitpid(pid, nullptr, 0);
    });
}

} // namespace

int main() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-sweepora-XXXXXX";
    std::string root = ::mkdtemp(pattern.data());
    ::setenv("DEVICE_ROOT", root.c_str(), 1);
    (void)platform::device::prepareLayout();
    platform::log::setSystemLogCannotOpen(true);
    const std::string device = "/var/log/bench";
    const std::string host = root + "/private" + device;

    buildTree(host, kEntries);
    SweeporaSystemFiles::FilesList files;
    uint64_t measured = 0;
    double ours = bench::bestSecondsOf(kRounds, [&] {
        files.clear();
        measured = SweeporaSystemFiles::measureFolder(std::string_view(device), &files);
    });
    double du = 1e300;
    for (int i = 0; i < kRounds; ++i)
        du = std::min(du, timeCommand({"du", "-s", "-B1", host}));
    std::printf(
        "bench sweepora_measure: ratio %.2f (ours %.3f s, du -s -B1 %.3f s; %d entries, %d second links, "
        "%d deep, %llu bytes, %zu listed)\n",
        du / ours, ours, du, kEntries, kLinks, kDepth, static_cast<unsigned long long>(measured),
        files.size());
    std::fflush(stdout);

    // Alternating, the best of two each: the machine's other work comes and goes.
    double removal = 1e300, rm = 1e300;
    uint64_t freed = 0;
    fs::remove_all(host);
    for (int i = 0; i < 2; ++i) {
        buildTree(host, kPurgeEntries);
        removal = std::min(removal, bench::secondsOf([&] {
                               freed = SweeporaSystemFiles::removeFolderContents(device, nullptr);
                               ::sync();
                           }));
        buildTree(host, kPurgeEntries);
        rm = std::min(rm, bench::secondsOf([&] {
                          timeCommand({"rm", "-rf", host});
                          ::sync();
                      }));
    }
    std::printf(
        "bench sweepora_purge: ratio %.2f (ours %.3f s, rm -rf %.3f s; %d entries, %llu bytes freed)\n",
        rm / removal, removal, rm, kPurgeEntries, static_cast<unsigned long long>(freed));
    fs::remove_all(root);
    return 0;
}
