// The log rotation's speed: a 64 MiB current log file rotated by the next message and compressed
// beside itself (block size 9), timed from the message until the ".bz2" is complete, against
// `bzip2 -9 -k` of the same file. Best of three each.
#include "../bench_timing.h"

#include <TrevadShared/logging.h>

#include <foundation/files.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

int main() {
    const std::string root =
        std::filesystem::temp_directory_path() / ("bench-trevad-logrotate." + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    ::setenv("DEVICE_ROOT", root.c_str(), 1);
    trevad::initialize_logging("com.corvane.trevad");
    constexpr size_t kBytes = 64u << 20;
    // Log lines as the daemon writes them, numbers changing from line to line.
    std::string sample;
    for (size_t i = 0; sample.size() < kBytes; ++i)
        sample += "2026-01-01 00:00:" + std::to_string(i % 60) + " Debug roll_afile " +
                  std::to_string(100000 + i * 7) + "\n2026-01-01 00:00:" + std::to_string(i % 60) +
                  " Debug roll_afile completed " + std::to_string(100000 + i * 7) + "\n";
    sample.resize(kBytes);
    const std::string folder = root + trevad::TVDLogFolder();
    const double ours = bench::bestSecondsOf(3, [&] {
        std::filesystem::remove_all(folder);
        trevad::_TVDLog(2, "start");
        const std::string current = std::filesystem::read_symlink(folder + "/trevad.asl").string();
        std::ofstream(folder + "/" + current, std::ios::binary | std::ios::trunc)
            .write(sample.data(), sample.size());
        trevad::_TVDLog(2, "rotate");
        trevad::TVDWaitForCompressions();
        if (!std::filesystem::exists(folder + "/" + current + ".bz2"))
            std::abort();
    });
    const std::string plain = root + "/plain.log";
    std::ofstream(plain, std::ios::binary).write(sample.data(), sample.size());
    const double baseline = bench::bestSecondsOf(3, [&] {
        std::filesystem::remove(plain + ".bz2");
        if (std::system(("bzip2 -9 -k '" + plain + "'").c_str()) != 0)
            std::abort();
    });
    std::printf(
        "bench trevad_logrotate: ratio %.2f (64 MiB rotated and compressed in %.2f s; bzip2 -9 -k %.2f s)\n",
        baseline / ours, ours, baseline);
    std::filesystem::remove_all(root);
    return 0;
}
