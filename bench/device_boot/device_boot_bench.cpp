// bench_device_boot: from the start of the boot to both messaging daemons answering their first
// request with the wrist linked: the runner's boot (`farloctl pair`, one xpclaunch per root starting
// tellisd at load, wrist-peer, polls of `tellisctl devices` on its clock page) against a shell script
// that pairs, starts the same program files with `&` and polls the same way on the real clock; five
// alternating rounds in the same run, the median of each. Prints
//   bench device_boot: ratio R (boot s ours and by hand, summed peak RSS of both roots)
// where R is the script's time over ours (above 1: ours is faster). The runner's installation of
// the roots (configurations, bundles, plug-ins) is made before the timing starts, as the script's
// device facts are.
#include <DeviceRunner/clock_driver.h>
#include <DeviceRunner/devices.h>

#include <ProcessKit/process.h>

#include "../bench_timing.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

constexpr int kRounds = 5;

std::string scratch(const std::string &name) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/" + name + "-XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

struct Boot {
    double seconds = 0;
    long peakKiB = 0;
};

std::optional<Boot> ours() {
    device_runner::Devices devices;
    devices.scratch = scratch("device-boot");
    std::string why;
    if (devices.scratch.empty() || !device_runner::install(devices, why)) {
        std::fprintf(stderr, "bench device_boot: %s\n", why.c_str());
        return std::nullopt;
    }
    Boot boot;
    const auto start = std::chrono::steady_clock::now();
    const bool booted = device_runner::boot(devices, why);
    boot.seconds = bench::seconds(start);
    boot.peakKiB = device_runner::summedPeakKiB(devices);
    device_runner::shutDown(devices);
    std::filesystem::remove_all(devices.scratch);
    if (!booted) {
        std::fprintf(stderr, "bench device_boot: %s\n", why.c_str());
        return std::nullopt;
    }
    return boot;
}

// The same program files by hand: the script a user would write.
std::optional<Boot> byHand() {
    const std::string folder = scratch("device-boot-sh");
    if (folder.empty())
        return std::nullopt;
    device_runner::Devices devices; // its facts only: the script starts everything itself
    devices.scratch = folder;
    std::string why;
    if (!device_runner::install(devices, why))
        return std::nullopt;
    const std::string bin = process_kit::binFolder();
    const std::string script = folder + "/boot.sh";
    std::ofstream(script)
        << "P=" << devices.phone.root << "\nW=" << devices.wrist.root << "\nB=" << bin
        << "\n"
           "\"$B/farloctl\" pair \"$P\" \"$W\" >/dev/null || exit 1\n"
           "DEVICE_ROOT=\"$P\" \"$B/tellisd\" >\"$P/tellisd.log\" 2>&1 &\n"
           "echo $! >\"$P/pids\"\n"
           "DEVICE_ROOT=\"$W\" \"$B/tellisd\" >\"$W/tellisd.log\" 2>&1 &\n"
           "echo $! >>\"$P/pids\"\n"
           "DEVICE_ROOT=\"$W\" \"$B/wrist-peer\" --script "
        << DEVICE_BOOT_ECHO_SCRIPT
        << " >\"$W/peer.log\" 2>&1 &\n"
           "echo $! >>\"$P/pids\"\n"
           "i=0\n"
           "until DEVICE_ROOT=\"$W\" \"$B/tellisctl\" devices >/dev/null 2>&1 &&\n"
           "      DEVICE_ROOT=\"$P\" \"$B/tellisctl\" devices 2>/dev/null | grep -q ' connected'; do\n"
           "  i=$((i+1)); [ $i -gt 3000 ] && exit 1; sleep 0.02\n"
           "done\n";
    Boot boot;
    const auto start = std::chrono::steady_clock::now();
    const std::string command = "env -u DEVICE_CLOCK sh " + script;
    const int status = std::system(command.c_str());
    boot.seconds = bench::seconds(start);
    long total = 0;
    std::ifstream pids(devices.phone.root + "/pids");
    std::vector<pid_t> started;
    for (pid_t pid; pids >> pid;)
        started.push_back(pid);
    for (pid_t pid : started) {
        std::ifstream statusFile("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(statusFile, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                total += std::atol(line.c_str() + 6);
        process_kit::stop(pid);
    }
    boot.peakKiB = total;
    std::filesystem::remove_all(folder);
    if (status != 0)
        return std::nullopt;
    return boot;
}

} // namespace

int main() {
    process_kit::useProgramsFrom(
        (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin").string());
    const std::string page = scratch("device-boot-clock");
    device_runner::ownClock(page + "/clock");
    std::vector<double> ourTimes, handTimes;
    long ourPeak = 0, handPeak = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto a = ours();
        auto b = byHand();
        if (!a || !b) {
            std::fprintf(stderr, "bench device_boot: a boot failed (%s)\n", a ? "by hand" : "ours");
            std::filesystem::remove_all(page);
            return 1;
        }
        ourTimes.push_back(a->seconds);
        handTimes.push_back(b->seconds);
        ourPeak = std::max(ourPeak, a->peakKiB);
        handPeak = std::max(handPeak, b->peakKiB);
    }
    std::filesystem::remove_all(page);
    const double oursMedian = bench::median(ourTimes), handMedian = bench::median(handTimes);
    std::printf(
        "bench device_boot: ratio %.2f (boot %.3f s ours, %.3f s by hand; summed peak RSS of both roots "
        "%.1f MiB ours, %.1f MiB by hand)\n",
        handMedian / oursMedian, oursMedian, handMedian, static_cast<double>(ourPeak) / 1024.0,
        static_cast<double>(handPeak) / 1024.0);
    return 0;
}
