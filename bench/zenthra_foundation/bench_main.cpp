// The sign-on library's foundation layer against its outside baselines, in the same run: Base64
// encode and decode of 1 MiB and 64 MiB against OpenSSL's EVP_EncodeBlock/EVP_DecodeBlock, SHA-256
// and AES-128-ECB of 1 MiB through the wrappers against direct EVP calls, and destination-2 log
// entries against a plain open/append/close loop. Each side takes its best of several runs; the
// reported ratio is the worst of the individual ratios (ours/baseline speed). A destination-2 entry
// writes the system log as well as the file, so its baseline does half the work.
#include <ZTFEncryption.h>
#include <ZTFLog.h>

#include <foundation/clock.h>
#include <foundation/preferences.h>
#include <testing/temp_device_root.h>

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 5;

double secondsOf(const std::function<void()> &work, int runs = kRuns) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto start = platform::Clock::monotonic();
        work();
        best = std::min(best, platform::toSeconds(platform::Clock::monotonic() - start));
    }
    return best;
}

platform::Data randomBytes(size_t size) {
    std::mt19937_64 random(7);
    platform::Data out(size);
    for (auto &b : out)
        b = static_cast<uint8_t>(random());
    return out;
}

struct Ratio {
    std::string name;
    double ratio;
};

Ratio base64Encode(const platform::Data &input, const char *name) {
    std::string ours;
    std::string theirs((input.size() + 2) / 3 * 4 + 1, '\0');
    double o = secondsOf([&] { ours = *ZTFEncodeBase64(input); });
    double t = secondsOf([&] {
        EVP_EncodeBlock(reinterpret_cast<unsigned char *>(theirs.data()), input.data(), static_cast<int>(input.size()));
    });
    theirs.pop_back();
    if (ours != theirs)
        std::printf("bench zenthra_foundation: Base64 encodings differ\n");
    return {name, t / o};
}

Ratio base64Decode(const platform::Data &input, const char *name) {
    std::string text = *ZTFEncodeBase64(input);
    platform::Data ours;
    platform::Data theirs(text.size() / 4 * 3);
    double o = secondsOf([&] { ours = *ZTFDecodeBase64(text); });
    double t = secondsOf([&] {
        EVP_DecodeBlock(theirs.data(), reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    });
    if (ours != input)
        std::printf("bench zenthra_foundation: Base64 decoding differs\n");
    return {name, t / o};
}

Ratio sha256(const platform::Data &input) {
    platform::Data ours, theirs(32);
    double o = secondsOf([&] { ours = ZTFSHA256(input); });
    double t = secondsOf([&] {
        unsigned int length = 0;
        EVP_Digest(input.data(), input.size(), theirs.data(), &length, EVP_sha256(), nullptr);
    });
    if (ours != theirs)
        std::printf("bench zenthra_foundation: SHA-256 differs\n");
    return {"sha256-1MiB", t / o};
}

Ratio aesECB(const platform::Data &input) {
    platform::Data key(16, 0x42), ours, theirs(input.size() + 16);
    double o = secondsOf([&] { ours = *ZTFAES128_ECB_Encrypt(input, key, false); });
    double t = secondsOf([&] {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        int n = 0, m = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, theirs.data(), &n, input.data(), static_cast<int>(input.size()));
        EVP_EncryptFinal_ex(ctx, theirs.data() + n, &m);
        EVP_CIPHER_CTX_free(ctx);
        theirs.resize(static_cast<size_t>(n + m));
    });
    if (ours != theirs)
        std::printf("bench zenthra_foundation: AES-128-ECB differs\n");
    return {"aes128ecb-1MiB", t / o};
}

Ratio logFile(testing_support::TempDeviceRoot &root) {
    constexpr int kEntries = 2000;
    root.writeFile("/var/mobile/Library/Logs/.keep", "");
    (void)platform::preferences::setValue(kZTFLogPreferencesKeyLogDestination, platform::Value(2),
                                          kZTFLogPreferencesAppID);
    // As a program does at start-up: the settings are synchronised once, not read per entry.
    ZTFLogSettingsSynchronizeFromDictionary(platform::Value::dictionary(
        {{kZTFLogPreferencesKeyLogLevel, platform::Value(2)},
         {kZTFLogPreferencesKeyLogDestination, platform::Value(2)},
         {kZTFLogPreferencesKeyLogFilePath, platform::Value("/var/mobile/Library/Logs/Zenthra.log")}}));
    double o = secondsOf([&] {
        for (int i = 0; i < kEntries; ++i)
            ZTF_LOG_ERROR("benchmark entry %d", i);
    }, 3);
    std::string path = root.hostPath("/var/mobile/Library/Logs/baseline.log");
    std::string line = "ERROR: benchmark entry 0 <ZTUnknown:logFile, bench_main.cpp:1, Thread:0x0>\n";
    double t = secondsOf([&] {
        for (int i = 0; i < kEntries; ++i) {
            int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) {
                (void)!::write(fd, line.data(), line.size());
                ::close(fd);
            }
        }
    }, 3);
    return {"log-destination-2", t / o};
}

} // namespace

int main() {
    testing_support::TempDeviceRoot root;
    const platform::Data small = randomBytes(1u << 20);
    const platform::Data large = randomBytes(64u << 20);
    std::vector<Ratio> ratios = {
        base64Encode(small, "b64enc-1MiB"), base64Encode(large, "b64enc-64MiB"),
        base64Decode(small, "b64dec-1MiB"), base64Decode(large, "b64dec-64MiB"),
        sha256(small),                      aesECB(small),
        logFile(root),
    };
    double worst = 1e300;
    std::string details;
    for (const auto &r : ratios) {
        worst = std::min(worst, r.ratio);
        char part[64];
        std::snprintf(part, sizeof part, "%s%s %.2f", details.empty() ? "" : ", ", r.name.c_str(), r.ratio);
        details += part;
    }
    std::printf("bench zenthra_foundation: ratio %.2f (%s)\n", worst, details.c_str());
    return 0;
}
