// The resume context's save (keyed archive, temporary file, fsync, rename) and load with 10, 100 and
// 1,000 pending descriptions, against Python's plistlib doing the same with the same structure
// (timed inside Python, so its start-up is not counted). Best of several rounds on each side.
#include <concordeld/resume_context.h>

#include "../bench_timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 20;
constexpr int kPasses = 4;

CNDResumeContext makeContext(const std::string &url, int count) {
    CNDResumeContext context(url);
    std::vector<CNYActivityInfo> pending;
    for (int i = 0; i < count; ++i)
        pending.push_back({"activity-" + std::to_string(i),
                           "com.corvane.concordel.bench." + std::to_string(i), std::nullopt, std::nullopt});
    context.enqueueActivityInfos(pending);
    context.setActivityInfoDirectory("/System/Library/Concordel/Activities");
    context.setProgress(CNDProgress{0.25f, static_cast<uint64_t>(count), 1});
    context.setTransactionID(platform::UUID::random());
    return context;
}

double ours(int count) {
    const std::string url = "/var/db/concordeld-bench/resumeContext.dat";
    return bench::bestSecondsOf(kRounds, [&] {
        auto context = makeContext(url, count);
        if (!context.save().ok() ||
            CNDResumeContext::contextWithURL(url).pendingActivityInfos().size() != static_cast<size_t>(count))
            std::abort();
    });
}

double python(const std::string &folder, int count) {
    const std::string command = std::string("python3 ") + CONCORDELD_PLISTLIB_SCRIPT + " '" + folder + "' " +
                                std::to_string(count) + " " + std::to_string(kRounds);
    FILE *pipe = ::popen(command.c_str(), "r");
    double seconds = -1;
    if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1)
        seconds = -1;
    if (pipe)
        ::pclose(pipe);
    return seconds;
}

} // namespace

int main() {
    std::string root = std::filesystem::temp_directory_path().string() + "/concordeld-bench-XXXXXX";
    if (!::mkdtemp(root.data()))
        return 1;
    ::setenv("DEVICE_ROOT", root.c_str(), 1);
    const std::string pythonFolder = root + "/python";
    std::filesystem::create_directories(pythonFolder);
    std::string details;
    double ratioAt10 = 0;
    for (int count : {10, 100, 1000}) {
        // The fsyncs dominate and other writers on the disk disturb them: alternating passes give
        // each side the same chances at a quiet disk, and each keeps its best.
        double mine = 1e9, theirs = 1e9;
        for (int pass = 0; pass < kPasses; ++pass) {
            mine = std::min(mine, ours(count));
            theirs = std::min(theirs, python(pythonFolder, count));
        }
        const double ratio = theirs > 0 && mine > 0 ? theirs / mine : 0;
        if (count == 10)
            ratioAt10 = ratio;
        char part[160];
        std::snprintf(part, sizeof part, "%s%d: %.2f (ours %.6f s, plistlib %.6f s)",
                      details.empty() ? "" : "; ", count, ratio, mine, theirs);
        details += part;
    }
    std::filesystem::remove_all(root);
    std::printf("bench concordeld_resume_context: ratio %.2f (save and load, best of %d in %d alternating "
                "passes; %s)\n",
                ratioAt10, kRounds * kPasses, kPasses, details.c_str());
    return 0;
}
