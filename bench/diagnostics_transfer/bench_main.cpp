// The diagnostics client's large transfers against the command-line tools, both to the same
// loopback stand-in in the same run, median of three runs each:
// - a 256 MiB result file by sendFilenamed (digest, then a streamed upload) against md5sum, then
//   curl -X POST -T with the same fields;
// - a 256 MiB asset by fileURLForAssetName (download, move, digest check) against curl -o, then
//   md5sum.
// The ratio is the tools' time over ours (above 1: ours is faster); the peak memory the process
// gained over both shows that neither transfer holds the file in memory.
#include <VKRAssetManager.h>
#include <VKRConnectionManager.h>
#include <VKRServerBase.h>

#include <testing/diagserver/diagserver_standin.h>

#include <dispatch/semaphore.h>

#include <foundation/preferences.h>

#include "../bench_timing.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Diagnostics::VKRConnectionManager;
constexpr size_t kSize = size_t(256) << 20;
constexpr int kRuns = 3;

// On Linux ru_maxrss is in KiB and is a high-water mark: it never falls. RUSAGE_SELF leaves out
// child processes, so curl and md5sum don't count.
long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void fail(const std::string &why) {
    std::fprintf(stderr, "bench diagnostics_transfer: %s\n", why.c_str());
    std::exit(1);
}

// The shell returns the status of the last command it ran, so in a chain joined by && a failing
// step makes the whole command fail here.
void run(const std::string &command) {
    if (std::system(command.c_str()) != 0)
        fail("failed: " + command);
}

void writePayload(const std::string &path) {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 31 + 7);
    for (size_t i = 0; i < kSize / block.size(); ++i) {
        // The rest of the block is the same each time, so its number goes in the first byte. The
        // 256 blocks get 0 to 255 without a repeat, and a lost or swapped block changes the
        // digest.
        block[0] = static_cast<char>(i);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

double uploadOurs(const std::string &root, const std::string &payload) {
    // A link to the payload: the client deletes what it sent, the payload stays for the next run.
    std::filesystem::create_hard_link(payload, root + "/var/tmp/result.bin");
    platform::Semaphore done;
    std::optional<platform::Error> outcome;
    const double seconds = bench::secondsOf([&] {
        VKRConnectionManager::sharedInstance().sendFilenamed("/var/tmp/result.bin", "1", "1", 3743,
                                                             "result.bin", "D-1",
                                                             [&](const std::optional<platform::Error> &e) {
                                                                 // The outcome is stored before the signal, because
                                                                 // the waiting thread reads it as soon as it wakes.
                                                                 outcome = e;
                                                                 done.signal();
                                                             });
        // Waiting inside the timed work makes the figure cover the upload up to its completion
        // call. It also keeps done and outcome, which the callback holds by reference, alive until
        // then.
        done.wait();
    });
    if (outcome)
        fail("our upload failed: " + outcome->description());
    return seconds;
}

double uploadTools(const std::string &base, const std::string &payload) {
    // The digest travels in a header, so md5sum has to finish before curl starts. That header is
    // in double quotes so that the shell fills in $m; the others are in single quotes. -T alone
    // would send a PUT, hence -X POST, and the empty Expect header stops curl from waiting for a
    // go-ahead before the body.
    const std::string command =
        "m=$(md5sum '" + payload + "' | cut -d' ' -f1) && curl -s -S -f -o /dev/null -X POST -T '" + payload +
        "' -H 'Expect:' -H 'Accept:' -H 'Diagnostic-Device-ID: D-1' -H 'RQT-file-sequence: 1' "
        "-H 'RQT-total-files: 1' -H \"RQT-file-MD5: $m\" -H 'RQT-file-size: " +
        std::to_string(kSize) + "' -H 'Content-Type: application/octet-stream' '" + base +
        "results/3743/data/result.bin'";
    return bench::secondsOf([&] { run(command); });
}

double assetOurs(int runIndex) {
    std::optional<platform::Error> error;
    std::optional<platform::URL> url;
    // Each run has its own device ID, D-0 to D-2, so files fetched for one run don't belong to the
    // next run's device.
    const std::string device = "D-" + std::to_string(runIndex);
    const double seconds = bench::secondsOf([&] {
        url = Diagnostics::VKRAssetManager::sharedInstance().fileURLForAssetName("big.bin", device, &error);
    });
    if (!url)
        fail("our asset download failed: " + (error ? error->description() : std::string("?")));
    // Deleting is left until the timer has stopped, and keeps the 256 MiB copies from piling up
    // across runs.
    Diagnostics::VKRAssetManager::sharedInstance().deleteFilesForDeviceID(device, &error);
    return seconds;
}

double assetTools(const std::string &base, const std::string &folder) {
    const std::string out = folder + "/curl-asset.bin";
    const double seconds = bench::secondsOf([&] {
        // -f turns an HTTP error into a failing exit status, and && then skips md5sum. The digest
        // is thrown away: it is there for the time it takes, to match the client's own check.
        run("curl -s -S -f -H 'Accept:' -o '" + out + "' '" + base + "assets/big.bin' && md5sum '" + out +
            "' > /dev/null");
    });
    std::filesystem::remove(out);
    return seconds;
}

} // namespace

int main() {
    const auto folder =
        (std::filesystem::temp_directory_path() / ("bench-diagnostics-transfer-" + std::to_string(getpid())))
            .string();
    const std::string root = folder + "/root";
    std::filesystem::create_directories(root + "/var/tmp");
    // Set before the preferences are written and before either shared instance is first used, so
    // that they meet the scratch root from the start.
    setenv("DEVICE_ROOT", root.c_str(), 1);
    const std::string payload = folder + "/payload.bin";
    writePayload(payload);

    auto standin = testing_diagserver::DiagserverStandin::start();
    // The asset is served from the payload file itself, which therefore has to stay in place until
    // the last download.
    standin->putAssetFile("big.bin", payload);
    const std::string base = standin->baseURL();
    (void)platform::preferences::setValue(Diagnostics::kVKRServerKey, platform::Value(5),
                                          "com.corvane.Diagnostics");
    (void)platform::preferences::setValue(Diagnostics::kVKRCustomServerURLKey, platform::Value(base),
                                          "com.corvane.Diagnostics");

    const long before = peakKiB();
    std::vector<double> ours, tools, assetsOurs, assetsTools;
    for (int i = 0; i < kRuns; ++i) {
        ours.push_back(uploadOurs(root, payload));
        standin->discardUploads();
        tools.push_back(uploadTools(base, payload));
        standin->discardUploads();
        assetsOurs.push_back(assetOurs(i));
        assetsTools.push_back(assetTools(base, folder));
    }
    // KiB to MiB: a peak that rose by 8,192 KiB is printed as +8. If the transfers stay below the
    // earlier peak, the result is 0.
    const long grown = (peakKiB() - before) / 1024;
    for (const auto &upload : standin->uploads())
        if (!upload.matches || upload.size != kSize)
            fail("the stand-in received a damaged upload");
    if (!standin->violations().empty())
        fail("the stand-in saw: " + standin->violations().front());
    standin->stop();
    std::filesystem::remove_all(folder);

    const double mib = static_cast<double>(kSize) / (1 << 20);
    // With three runs the median is the middle one, so a single slow run doesn't move the result.
    const double up = bench::median(ours), upTools = bench::median(tools);
    const double down = bench::median(assetsOurs), downTools = bench::median(assetsTools);
    // For example, 0.9 s for the tools and 0.6 s for ours print a ratio of 1.50, with 427 MiB/s
    // for ours and 284 for the tools.
    std::printf(
        "bench diag_upload: ratio %.2f (ours %.0f MiB/s, md5sum then curl -T %.0f MiB/s, 256 MiB, median of "
        "3, peak memory +%ld MiB over the run)\n",
        upTools / up, mib / up, mib / upTools, grown);
    std::printf("bench diag_asset: ratio %.2f (ours %.0f MiB/s, curl -o then md5sum %.0f MiB/s, 256 MiB, "
                "median of 3, "
                "peak memory +%ld MiB over the run)\n",
                downTools / down, mib / down, mib / downTools, grown);
    return 0;
}
