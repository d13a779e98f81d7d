// An attachment's whole road against the command-line tools doing the same work: 64 MiB encrypted,
// uploaded, downloaded and decrypted through the agent's encryption and transfer controllers and
// the media-transfer stand-in, against `openssl enc -aes-256-ctr` with `curl -T` and `curl -o` on the
// stand-in's raw route, same server, same run, on the real clock.
#include "../bench_timing.h"

#include <ZQKTransferAgent/encryption_controller.h>
#include <ZQKTransferAgent/transfer_controller.h>

#include <testing/blocvault/standin.h>

#include <Varnisk/varnisk.h>

#include <dispatch/queue.h>
#include <foundation/device_root.h>
#include <foundation/files.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;
using namespace zqkagent;

namespace {

// 64 × 2^20 = 67,108,864 bytes. Both sides compare the length of their final decrypted file with
// this, and the upload limit is derived from it.
constexpr size_t kSize = size_t(64) << 20;

// Drives the queue until the predicate holds, for at most 600 seconds. Callers treat a false
// result as a failed step.
template <typename Pred> bool runMainUntil(Pred done) {
    return Queue::runUntil([&] { return done(); }, seconds(600));
}

// Runs the four steps strictly in sequence, since each needs the results of the one before:
// encryption gives the sealed path and key, upload gives the owner, signature and URL, and
// download gives the file to decrypt. The controllers answer through callbacks that fill these
// locals, so each step waits for its callback before the next one starts.
bool ours(testing_blocvault::BlocvaultStandin &standin, const std::string &plain) {
    auto phase = std::chrono::steady_clock::now();
    auto mark = [&](const char *name) {
        if (std::getenv("ZQK_BENCH_PHASES"))
            std::fprintf(stderr, "%s %.2f s\n", name, bench::seconds(phase));
        // Restarting the phase here makes each printed time cover one step rather than the total
        // since the start.
        phase = std::chrono::steady_clock::now();
    };
    bool done = false, ok = false;
    std::optional<std::string> sealed;
    std::optional<Data> key;
    ZQKTransferEncryptionController::sharedInstance().encryptURL(
        plain, [&](const auto &, bool success, const auto &output, const auto &k, int64_t) {
            done = true, ok = success, sealed = output, key = k;
        });
    if (!runMainUntil([&] { return done; }) || !ok)
        return false;
    mark("encrypt");
    // The flag is still true from the step before. Without this reset the next wait would end at
    // once, before its callback had filled in the results.
    done = false;
    std::optional<std::string> owner, url;
    std::optional<Data> signature;
    ZQKTransferAgentController::sharedInstance().sendFilePath(
        *sealed, "", "bench", nullptr,
        [&](const std::string &, bool success, const auto &, const auto &o, const auto &s, const auto &u) {
            done = true, ok = success, owner = o, signature = s, url = u;
        });
    if (!runMainUntil([&] { return done; }) || !ok)
        return false;
    mark("upload");
    // The download is told the sealed file's size, not the plain one, so it is read while that
    // file still exists.
    const uint64_t sealedSize = files::attributes(*sealed)->size;
    (void)files::removeItem("/var/mobile/received");
    done = false;
    ZQKTransferAgentController::sharedInstance().receiveFileTransfer(
        "bench", "", "/var/mobile/received", url, *owner, *signature, sealedSize, nullptr,
        [&](const std::string &, const std::string &, bool success, const auto &) {
            done = true, ok = success;
        });
    if (!runMainUntil([&] { return done; }) || !ok)
        return false;
    mark("download");
    done = false;
    std::optional<std::string> opened;
    // Decryption takes the received copy with the key handed out by the encryption step; the key
    // itself never passes through the upload's results.
    ZQKTransferEncryptionController::sharedInstance().decryptURL(
        "/var/mobile/received", key, "opened", [&](const auto &, bool success, const auto &output, int64_t) {
            done = true, ok = success, opened = output;
        });
    if (!runMainUntil([&] { return done; }) || !ok)
        return false;
    mark("decrypt");
    // Must be read before the removals below. Deleting both files also keeps them from piling up
    // over the rounds.
    const bool equal = files::attributes(*opened)->size == kSize;
    (void)files::removeItem(*opened);
    (void)files::removeItem(*sealed);
    (void)standin;
    return equal;
}

// Joins the four commands with && so that the first one to fail stops the rest and gives a nonzero
// status. The opened file's size is therefore looked up only after all four have succeeded.
bool theirs(testing_blocvault::BlocvaultStandin &standin, const std::string &dir) {
    const std::string key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    const std::string iv = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
    const std::string ca = standin.server().anchorPath();
    const std::string url = standin.rawURL("bench");
    const std::string commands = "openssl enc -aes-256-ctr -K " + key + " -iv " + iv + " -in '" + dir +
                                 "/plain' -out '" + dir + "/sealed' && " + "curl -s -S --cacert '" + ca +
                                 "' -o /dev/null -T '" + dir + "/sealed' '" + url + "' && " +
                                 "curl -s -S --cacert '" + ca + "' -o '" + dir + "/got' '" + url + "' && " +
                                 "openssl enc -d -aes-256-ctr -K " + key + " -iv " + iv + " -in '" + dir +
                                 "/got' -out '" + dir + "/opened'";
    return std::system(commands.c_str()) == 0 && fs::file_size(dir + "/opened") == kSize;
}

} // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("bench-zqk-transfer-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Set before the layout is prepared and before any device path is mapped to a host path, so
    // that both use this run's own directory.
    setenv("DEVICE_ROOT", dir.c_str(), 1);
    unsetenv("DEVICE_CLOCK");
    if (!device::prepareLayout().ok())
        return 1;
    (void)files::createFolder("/var/mobile");
    // Goes up two levels from the running executable: for /b/bin/bench the module is
    // /b/lib/VarniskStreams.so.
    const fs::path module =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "lib" / "VarniskStreams.so";
    // The folder has to exist first, because copy_file does not create missing parents.
    fs::create_directories(*device::hostPath("/System/Library/PrivateFrameworks/Varnisk.framework"));
    fs::copy_file(module, *device::hostPath(kVarniskModulePath));
    fs::permissions(*device::hostPath(kVarniskModulePath), fs::perms(0644));

    testing_blocvault::BlocvaultStandin::Options options;
    // 64 MiB plus 1 MiB, so 65 MiB, leaving room for a sealed body somewhat larger than the plain
    // file.
    options.recordBodyLimit = kSize + (size_t(1) << 20);
    auto standin = testing_blocvault::BlocvaultStandin::start(options);
    if (!standin->installIntoDeviceRoot().ok())
        return 1;
    {
        // The enclosing block closes the stream, and so flushes it, before the file is copied
        // below.
        std::ofstream out(*device::hostPath("/var/mobile/plain.bin"), std::ios::binary);
        std::string piece(1 << 20, '\0');
        // Keeps the low eight bits of the shifted product: i = 0 gives 0, i = 1 gives 187, i = 2
        // gives 119.
        for (size_t i = 0; i < piece.size(); ++i)
            piece[i] = static_cast<char>((i * 2654435761u) >> 13);
        // Writes the same 1 MiB piece 64 times, which makes exactly kSize bytes.
        for (size_t i = 0; i < kSize / piece.size(); ++i)
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    const std::string work = *device::hostPath("/var/mobile/cli");
    fs::create_directories(work);
    // Both sides start from the same bytes.
    fs::copy_file(*device::hostPath("/var/mobile/plain.bin"), work + "/plain");

    std::vector<double> oursSeconds, theirSeconds;
    // The sides alternate within each round, so a slow spell on the machine is less likely to hit
    // only one of them.
    for (int round = 0; round < 3; ++round) {
        bool ok = true;
        oursSeconds.push_back(bench::secondsOf([&] { ok = ours(*standin, "/var/mobile/plain.bin"); }));
        if (!ok) {
            std::fprintf(stderr, "our road failed\n");
            return 1;
        }
        theirSeconds.push_back(bench::secondsOf([&] { ok = theirs(*standin, work); }));
        if (!ok) {
            std::fprintf(stderr, "the command-line road failed\n");
            return 1;
        }
    }
    // Released before the directory it was installed into is deleted.
    standin.reset();
    fs::remove_all(dir);
    // Decimal megabytes, about 67.11. A median of 2 s gives about 34 MB/s, and a ratio above 1
    // means our side was faster.
    const double mb = static_cast<double>(kSize) / 1e6;
    const double oursRate = mb / bench::median(oursSeconds), theirRate = mb / bench::median(theirSeconds);
    std::printf("bench zqk_transfer: ratio %.2f (ours %.0f MB/s, openssl+curl %.0f MB/s, 64 MiB encrypted, "
                "uploaded, downloaded, decrypted, median of 3)\n",
                oursRate / theirRate, oursRate, theirRate);
    return 0;
}
