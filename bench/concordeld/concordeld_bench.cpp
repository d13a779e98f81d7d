// The resume context's save (keyed archive, temporary file, fsync, rename, fsync of the folder) and
// load with 10, 100 and 1,000 pending descriptions, against Python's plistlib doing the same with
// the same structure. Both fsync twice, and the disk's other writers move an fsync by more than
// either side's own work at 10 descriptions, so the rounds alternate one by one with a Python
// process that stays up (timed inside Python, its start-up not counted): each pair of rounds meets
// the disk in the same moments. Each side builds its structure before its timer starts and keeps
// its best round.
#include <concordeld/resume_context.h>

#include "../bench_timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int kRounds = 200;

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

double oursOnce(int count) {
    const std::string url = "/var/db/concordeld-bench/resumeContext.dat";
    auto context = makeContext(url, count);
    return bench::secondsOf([&] {
        if (!context.save().ok() ||
            CNDResumeContext::contextWithURL(url).pendingActivityInfos().size() != static_cast<size_t>(count))
            std::abort();
    });
}

// The plistlib side, one round per request.
class Baseline {
public:
    explicit Baseline(const std::string &folder) {
        int requests[2], answers[2];
        if (::pipe(requests) != 0 || ::pipe(answers) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, requests[0], 0);
        posix_spawn_file_actions_adddup2(&actions, answers[1], 1);
        for (int fd : {requests[0], requests[1], answers[0], answers[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        std::string python = "python3", script = CONCORDELD_PLISTLIB_SCRIPT, where = folder;
        char *argv[] = {python.data(), script.data(), where.data(), nullptr};
        if (::posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&actions);
        ::close(requests[0]);
        ::close(answers[1]);
        requests_ = ::fdopen(requests[1], "w");
        answers_ = ::fdopen(answers[0], "r");
    }
    ~Baseline() {
        std::fclose(requests_);
        std::fclose(answers_);
        ::waitpid(pid_, nullptr, 0);
    }
    Baseline(const Baseline &) = delete;
    Baseline &operator=(const Baseline &) = delete;

    double once(int count) {
        double seconds = -1;
        if (std::fprintf(requests_, "%d\n", count) < 0 || std::fflush(requests_) != 0 ||
            std::fscanf(answers_, "%lf", &seconds) != 1)
            std::abort();
        return seconds;
    }

private:
    pid_t pid_ = 0;
    FILE *requests_ = nullptr;
    FILE *answers_ = nullptr;
};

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
    {
        Baseline baseline(pythonFolder);
        for (int count : {10, 100, 1000}) {
            double mine = 1e9, theirs = 1e9;
            std::vector<double> paired;
            for (int round = 0; round < kRounds; ++round) {
                const double our = oursOnce(count), their = baseline.once(count);
                mine = std::min(mine, our);
                theirs = std::min(theirs, their);
                paired.push_back(their / our);
            }
            const double ratio = theirs > 0 && mine > 0 ? theirs / mine : 0;
            if (count == 10)
                ratioAt10 = ratio;
            char part[200];
            std::snprintf(part, sizeof part,
                          "%s%d: %.2f (ours %.6f s, plistlib %.6f s, median of pairs %.2f)",
                          details.empty() ? "" : "; ", count, ratio, mine, theirs, bench::median(paired));
            details += part;
        }
    }
    std::filesystem::remove_all(root);
    std::printf("bench concordeld_resume_context: ratio %.2f (save and load, best of %d rounds alternating "
                "one by one; %s)\n",
                ratioAt10, kRounds, details.c_str());
    return 0;
}
