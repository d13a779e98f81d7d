// bench ferrimond_gather: the wrist's group-10 gathering over 10,000 logs (most of them in flight, so
// every one is opened, read and asked for its attributes) against gather.py's same selection of the
// same folder. bench ferrimond_transfer: 500 logs of 64 KiB from the wrist to the phone over the
// engine pair, each with its receipt and deletion, against `tar -cf - | tar -xf -` between folders.
#include "../bench_timing.h"

#include <Ferrimond/log.h>
#include <Ferrimond/proxied_device.h>
#include <Ferrimond/proxying_device.h>

#include <Tellis/testing.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>

#include <testing/device_environment.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {

using platform::Value;
using Side = tellis::testing::Pair::Side;

const std::string kFolder = "/var/mobile/Library/Logs/Faultledger";
const std::string kLine = "{\"bug_type\":\"188\",\"os_version\":\"Wrist 1.0 (1A1)\"}\n";

// Written straight to the host file, without the atomic write's fsync: 10,000 of those would be the
// bench's whole time.
void writeLog(const std::string &path, size_t size, bool inFlight) {
    (void)platform::files::createFolder(path.substr(0, path.rfind('/')), true);
    std::string text = kLine + "Incident Identifier: bench\n";
    text.resize(std::max(size, text.size()), 'x');
    const std::string host = *platform::device::hostPath(path);
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    (void)!::write(fd, text.data(), text.size());
    if (inFlight) {
        const double stamp = platform::Clock::now().secondsSinceReferenceDate - 600;
        (void)::fsetxattr(fd, "user.srx-timestamp", &stamp, sizeof stamp, 0);
        const std::string tracker = "TRACKER-" + path.substr(path.rfind('/') + 1);
        (void)::fsetxattr(fd, "user.srx-tracker", tracker.data(), tracker.size(), 0);
    }
    ::close(fd);
}

double pythonSeconds(const std::string &hostFolder, int *selected) {
    const std::string command = std::string("python3 ") + FERRIMOND_GATHER_SCRIPT + " '" + hostFolder + "'";
    FILE *pipe = ::popen(command.c_str(), "r");
    double seconds = 0;
    if (!pipe || std::fscanf(pipe, "%lf %d", &seconds, selected) != 2)
        seconds = -1;
    if (pipe)
        ::pclose(pipe);
    return seconds;
}

void benchGather() {
    testing_support::DeviceEnvironment env(testing_support::ClockMode::Real);
    tellis::testing::Pair pair;
    const int kLogs =
        std::getenv("FERRIMOND_BENCH_LOGS") ? std::atoi(std::getenv("FERRIMOND_BENCH_LOGS")) : 10000;
    for (int i = 0; i < kLogs; ++i)
        writeLog(kFolder + "/log" + std::to_string(i) + ".ips", 4096, i >= 50);
    pair.use(Side::Wrist);
    double ours = 1e300;
    uint32_t gathered = 0;
    std::fprintf(stderr, "gathering\n");
    for (int run = 0; run < 5; ++run) {
        auto device = ferrimond::SRXProxiedDevice::create();
        ours = std::min(ours, bench::secondsOf([&] {
                            device->findLogsForLogGroup(10);
                            gathered = device->counts().total;
                        }));
    }
    int selected = 0;
    double python = 1e300;
    for (int run = 0; run < 5; ++run) {
        double s = pythonSeconds(*platform::device::hostPath(kFolder), &selected);
        if (s > 0)
            python = std::min(python, s);
    }
    std::printf(
        "bench ferrimond_gather: ratio %.2f (ours %.4f s, python3 %.4f s; %d logs, %u and %d selected)\n",
        python / ours, ours, python, kLogs, gathered, selected);
}

void benchTransfer() {
    testing_support::DeviceEnvironment env(testing_support::ClockMode::Real);
    tellis::testing::Pair pair;
    constexpr int kLogs = 500;
    constexpr size_t kSize = 64 * 1024;
    double ours = 1e300;
    for (int run = 0; run < 3; ++run) {
        (void)platform::files::removeItem("/phone");
        for (int i = 0; i < kLogs; ++i)
            writeLog(kFolder + "/log" + std::to_string(i) + ".ips", kSize, false);
        pair.use(Side::Phone);
        auto phone = ferrimond::SRXProxyingDevice::create("/phone/Faultledger");
        pair.use(Side::Wrist);
        auto wrist = ferrimond::SRXProxiedDevice::create();
        pair.use(Side::Phone);
        ours = std::min(ours, bench::secondsOf([&] {
                            wrist->sendLogs(10, true);
                            // Waits on the main queue a millisecond at a time rather than spinning,
                            // so the pair's own threads keep their cores.
                            while (wrist->status() == 0)
                                (void)platform::Queue::runUntil([&] { return wrist->status() != 0; },
                                                                platform::seconds(0.001));
                        }));
    }
    // The baseline copies the same files between two folders of the root.
    for (int i = 0; i < kLogs; ++i)
        writeLog("/tarsrc/log" + std::to_string(i) + ".ips", kSize, false);
    const std::string source = *platform::device::hostPath("/tarsrc");
    double tar = 1e300;
    for (int run = 0; run < 3; ++run) {
        (void)platform::files::removeItem("/tardst");
        (void)platform::files::createFolder("/tardst");
        const std::string target = *platform::device::hostPath("/tardst");
        const std::string command = "tar -cf - -C '" + source + "' . | tar -xf - -C '" + target + "'";
        tar = std::min(tar, bench::secondsOf([&] { (void)!std::system(command.c_str()); }));
    }
    std::printf("bench ferrimond_transfer: ratio %.2f (ours %.3f s, tar %.3f s; %d logs of %zu bytes)\n",
                tar / ours, ours, tar, kLogs, kSize);
}

} // namespace

int main() {
    ferrimond::setLogThresholds(-1, -1);
    benchGather();
    benchTransfer();
    return 0;
}
