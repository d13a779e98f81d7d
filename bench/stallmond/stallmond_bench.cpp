// The Linux snapshot source's cold snapshot of one process (its maps, ELF files and build ids read
// anew, every thread unwound) against the system's own stack dumper on the same process: a target
// of 1, 8 and 64 threads, each blocked 24 frames deep. Frame counts (and, with names, the names
// at the blocking depth) must agree. Alternating runs, median of 9.
#include "../bench_timing.h"

#include <kernel/snapshot_format.h>
#include <kernel/stack_snapshot.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Volatile, so the loop reads it again after each pause. The target is a forked process with its
// own copy: a change in the parent would not release it, and ratioAt ends it with SIGKILL.
volatile bool gBlocked = true;

// C linkage keeps the symbol unmangled, so both sides can be searched for this exact name;
// noinline keeps it a frame of its own.
extern "C" __attribute__((noinline)) void bench_blocked_leaf() {
    while (gBlocked)
        ::pause();
}

// descend(24) leaves 25 frames of this function, for depths 24 down to 0, below the leaf.
__attribute__((noinline)) void descend(int depth) {
    if (depth == 0)
        bench_blocked_leaf();
    else
        descend(depth - 1);
    asm volatile("" ::: "memory"); // keeps the call from becoming a jump
}

// The parent gets the pid back at once; the child never returns from here. The child lets any
// process trace it because the dumper is its sibling, not its ancestor, and Yama's restricted
// ptrace mode would refuse that.
pid_t startTarget(int threads) {
    pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    // Starts at 1 because the child's main thread is one of the blocked threads: for 8, seven are
    // created and the main thread descends last.
    for (int i = 1; i < threads; ++i) {
        pthread_t t;
        pthread_create(
            &t, nullptr,
            [](void *) -> void * {
                descend(24);
                return nullptr;
            },
            nullptr);
    }
    if (threads > 0)
        descend(24);
    ::_exit(0);
}

// The dumper's output, and the seconds it took.
double runDumper(const std::vector<std::string> &arguments, std::string *output) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    std::vector<char *> argv;
    // posix_spawnp takes mutable char pointers. argv points into these strings, so the copy must
    // stay unchanged until the spawn.
    std::vector<std::string> copy = arguments;
    for (auto &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    // Error messages are kept out of the pipe, since the frames are counted from the text.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    // The dumper's process start, output and exit are all inside the measured time.
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    char buffer[65536];
    ssize_t n;
    output->clear();
    // Reads to end of file, which comes only because the parent has closed its own write end.
    // Waiting for the child before draining could hang both once the output filled the pipe.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output->append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return bench::seconds(start);
}

// Counts lines that start with '#'. The search for "\n#" cannot see one at the very start of the
// text, so that one is added at the end: "#0 a\n#1 b\nTID 5:\n#0 c" gives 2 + 1 = 3.
size_t dumperFrames(const std::string &out) {
    size_t frames = 0;
    for (size_t at = out.find("\n#"); at != std::string::npos; at = out.find("\n#", at + 1))
        ++frames;
    return frames + (out.rfind("#", 0) == 0 ? 1 : 0);
}

size_t count(const std::string &text, const std::string &word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

struct Ours {
    double seconds = 0;
    size_t frames = 0;
    size_t leafNames = 0;
};

// Making the source is inside the timing, which is what keeps the snapshot cold; the 4 MiB buffer
// is allocated before the clock starts. If take reports an error, the result stays all zeros.
Ours snapshotOf(pid_t pid, bool names) {
    std::vector<uint8_t> buffer(1 << 22);
    Ours out;
    auto start = std::chrono::steady_clock::now();
    auto source = kernel::makeLinuxSource(names); // cold: nothing kept from an earlier run
    source->setFrameTargets({pid});
    size_t size = 0;
    if (source->take(pid, kernel::snapshot::kFlagLoadInfo, buffer.data(), buffer.size(), &size) != 0)
        return out;
    // Walk the records for the frame counts (and names of the frames, when asked).
    size_t at = 0;
    // Records lie back to back and each length is worked out from counts in the record itself, so
    // a wrong size here would misread everything after it. Fields are copied with memcpy because
    // they need not be aligned.
    while (at + 4 <= size) {
        uint32_t magic;
        std::memcpy(&magic, buffer.data() + at, 4);
        if (magic == kernel::snapshot::kTaskMagic) {
            uint32_t loads, flags;
            int32_t donors;
            std::memcpy(&loads, buffer.data() + at + kernel::snapshot::task::kLoadInfoCount, 4);
            std::memcpy(&flags, buffer.data() + at + kernel::snapshot::task::kFlags, 4);
            std::memcpy(&donors, buffer.data() + at + kernel::snapshot::task::kDonatingCount, 4);
            // Bit 0 of the flags selects 24-byte load entries over 20-byte ones. With the bit set,
            // 3 loads and 2 donors add 72 + 8 = 80 bytes to the fixed part.
            at += kernel::snapshot::kTaskRecordSize + loads * ((flags & 1) ? 24u : 20u) +
                  4u * static_cast<size_t>(donors);
        } else if (magic == kernel::snapshot::kThreadMagic) {
            uint32_t kernelFrames, userFrames;
            std::memcpy(&kernelFrames, buffer.data() + at + 4, 4);
            std::memcpy(&userFrames, buffer.data() + at + 8, 4);
            // Kernel frames come first, 16 bytes each, and are skipped: only user frames are
            // compared with the dumper.
            const uint8_t *frames =
                buffer.data() + at + kernel::snapshot::kThreadRecordSize + 16 * kernelFrames;
            out.frames += userFrames;
            if (names)
                for (uint32_t i = 0; i < userFrames; ++i) {
                    // The pc is the first 8 bytes of each 16-byte frame.
                    uint64_t pc;
                    std::memcpy(&pc, frames + 16 * i, 8);
                    if (source->frameName(pc) == "bench_blocked_leaf")
                        ++out.leafNames;
                }
            at += kernel::snapshot::kThreadRecordSize + 16 * (kernelFrames + userFrames);
        } else {
            // An unknown magic has no known length, so the walk ends.
            break;
        }
    }
    // Stopped after the walk, so the name lookups count as our time.
    out.seconds = bench::seconds(start);
    return out;
}

// Returns the dumper's median over ours, so above 1 means ours is faster, and appends one entry to
// details. One target serves all nine rounds.
double ratioAt(int threads, bool names, std::string &details) {
    pid_t target = startTarget(threads);
    // Measured once every thread sleeps in its leaf (each stat says so).
    for (int i = 0; i < 100000; ++i) {
        std::string task = "/proc/" + std::to_string(target) + "/task";
        int sleeping = 0;
        // Thread ids normally follow the process id, so the scan goes upward from it and skips ids
        // without a stat file. The count restarts on each pass, so all threads must be seen asleep
        // in the same pass.
        for (int tid = target; tid < target + 100000 && sleeping < threads; ++tid) {
            FILE *stat = std::fopen((task + "/" + std::to_string(tid) + "/stat").c_str(), "r");
            if (!stat)
                continue;
            char text[512] = {};
            size_t n = std::fread(text, 1, sizeof text - 1, stat);
            std::fclose(stat);
            // The state follows the command name, which may itself hold spaces or parentheses, so
            // the last ')' is the one to look from: in "12 (a) b) S 1" it finds the S.
            const char *close = std::strrchr(text, ')');
            if (n > 0 && close && close[1] == ' ' && close[2] == 'S')
                ++sleeping;
        }
        if (sleeping >= threads)
            break;
        ::usleep(1000);
    }
    std::vector<double> ours, theirs;
    size_t ourFrames = 0, theirFrames = 0, ourNames = 0, theirNames = 0;
    for (int round = 0; round < 9; ++round) {
        Ours o = snapshotOf(target, names);
        ours.push_back(o.seconds);
        // Overwritten each round; the counts compared below are those of the last round.
        ourFrames = o.frames;
        ourNames = o.leafNames;
        std::string out;
        // Without names, -q stops eu-stack from resolving symbols and -b makes it print build ids.
        double t = names ? runDumper({"eu-stack", "-p", std::to_string(target)}, &out)
                         : runDumper({"eu-stack", "-q", "-b", "-p", std::to_string(target)}, &out);
        theirs.push_back(t);
        theirFrames = dumperFrames(out);
        theirNames = count(out, "bench_blocked_leaf");
    }
    ::kill(target, SIGKILL);
    ::waitpid(target, nullptr, 0);
    double ourMs = bench::median(ours) * 1000, theirMs = bench::median(theirs) * 1000;
    char line[256];
    std::snprintf(
        line, sizeof line, "%d threads: %.2f ms vs %.2f ms, frames %zu/%zu%s", threads, ourMs, theirMs,
        ourFrames, theirFrames,
        names ? (", leaf names " + std::to_string(ourNames) + "/" + std::to_string(theirNames)).c_str() : "");
    details += (details.empty() ? "" : "; ") + std::string(line);
    if (ourFrames != theirFrames || (names && ourNames != theirNames))
        details += " DISAGREE";
    return theirMs / ourMs;
}

} // namespace

int main() {
    for (bool names : {false, true}) {
        std::string details;
        // Starts above any real ratio. The lowest of the three thread counts is reported: 3.0, 2.5
        // and 4.0 print as 2.50.
        double worst = 1e300;
        for (int threads : {1, 8, 64})
            worst = std::min(worst, ratioAt(threads, names, details));
        std::printf("bench %s: ratio %.2f (%s)\n", names ? "stallmond_symbols" : "stallmond_snapshot", worst,
                    details.c_str());
    }
    return 0;
}
