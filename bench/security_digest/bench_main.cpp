// SHA-256 of a 256 MiB file through the security layer against `sha256sum` on the same file, in the
// same run. Both read from the page cache (the file is read once before timing); each side takes its
// best of three runs. The digests must agree.
#include "../bench_timing.h"

#include <security/digest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kFileSize = 256u << 20;
constexpr int kRuns = 3;

std::string hex(const platform::Data &bytes) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string sha256sum(const std::filesystem::path &file) {
    std::string command = "sha256sum '" + file.string() + "'";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    char line[256] = {};
    std::string out = std::fgets(line, sizeof line, pipe) ? std::string(line).substr(0, 64) : std::string();
    ::pclose(pipe);
    return out;
}

} // namespace

int main() {
    const auto file =
        std::filesystem::temp_directory_path() / ("bench-security-digest-" + std::to_string(::getpid()));
    {
        std::mt19937_64 random(1);
        std::vector<uint64_t> chunk((1u << 20) / sizeof(uint64_t));
        std::ofstream out(file, std::ios::binary);
        for (size_t written = 0; written < kFileSize; written += chunk.size() * sizeof(uint64_t)) {
            for (auto &word : chunk)
                word = random();
            out.write(reinterpret_cast<const char *>(chunk.data()),
                      static_cast<std::streamsize>(chunk.size() * 8));
        }
    }
    std::string ours;
    std::string theirs;
    (void)sha256sum(file); // warms the page cache
    const double oursSeconds = bench::bestSecondsOf(kRuns, [&] {
        auto digest = platform::security::digestFile(platform::security::DigestAlgorithm::SHA256, file);
        ours = digest.ok() ? hex(*digest) : std::string();
    });
    const double theirsSeconds = bench::bestSecondsOf(kRuns, [&] { theirs = sha256sum(file); });
    std::filesystem::remove(file);
    if (ours.empty() || ours != theirs) {
        std::printf("bench security-digest: digests differ (ours %s, sha256sum %s)\n", ours.c_str(),
                    theirs.c_str());
        return 1;
    }
    const double mib = static_cast<double>(kFileSize) / (1 << 20);
    std::printf(
        "bench security-digest: ratio %.2f (ours %.0f MiB/s, sha256sum %.0f MiB/s, 256 MiB, best of %d)\n",
        theirsSeconds / oursSeconds, mib / oursSeconds, mib / theirsSeconds, kRuns);
    return 0;
}
