// The sign-on library's foundation layer against its outside baselines, in the same run: Base64
// encode and decode of 1 MiB and 64 MiB against OpenSSL's EVP_EncodeBlock/EVP_DecodeBlock, SHA-256
// and AES-128-ECB of 1 MiB through the wrappers against direct EVP calls, and destination-2 log
// entries against a plain open/append/close loop. The two sides take turns and each takes its best
// of several runs; the reported ratio is the worst of the individual ratios (ours/baseline speed).
// A destination-2 entry also hands its record to the system log, whose writer (like the platform's
// log daemon) writes records in batches; the baseline writes the file alone.
#include "../bench_timing.h"

#include <ZTFEncryption.h>
#include <ZTFLog.h>

#include <foundation/preferences.h>
#include <testing/temp_device_root.h>

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int kRuns = 9;

// Ours and the baseline take turns, so that a busy spell of the machine hits both alike; each
// keeps its best run. The ratio of their speeds, ours over the baseline's.
double speedRatio(const std::function<void()> &ours, const std::function<void()> &theirs, int runs = kRuns) {
    double o = 1e300, t = 1e300;
    for (int i = 0; i < runs; ++i) {
        o = std::min(o, bench::secondsOf(ours));
        t = std::min(t, bench::secondsOf(theirs));
    }
    return t / o;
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

// Both sides write into an output buffer kept from run to run, as a caller coding buffer after
// buffer does.
Ratio base64Encode(const platform::Data &input, const char *name) {
    std::string ours;
    std::string theirs((input.size() + 2) / 3 * 4 + 1, '\0');
    double ratio = speedRatio([&] { (void)ZTFEncodeBase64(input, ours); },
                              [&] {
                                  EVP_EncodeBlock(reinterpret_cast<unsigned char *>(theirs.data()),
                                                  input.data(), static_cast<int>(input.size()));
                              });
    theirs.pop_back();
    if (ours != theirs || ours != *ZTFEncodeBase64(input))
        std::printf("bench zenthra_foundation: Base64 encodings differ\n");
    return {name, ratio};
}

Ratio base64Decode(const platform::Data &input, const char *name) {
    std::string text = *ZTFEncodeBase64(input);
    platform::Data ours;
    platform::Data theirs(text.size() / 4 * 3);
    double ratio =
        speedRatio([&] { (void)ZTFDecodeBase64(text, ours); },
                   [&] {
                       EVP_DecodeBlock(theirs.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                       static_cast<int>(text.size()));
                   });
    if (ours != input || *ZTFDecodeBase64(text) != input)
        std::printf("bench zenthra_foundation: Base64 decoding differs\n");
    return {name, ratio};
}

Ratio sha256(const platform::Data &input) {
    platform::Data ours, theirs(32);
    double ratio =
        speedRatio([&] { ours = ZTFSHA256(input); },
                   [&] {
                       unsigned int length = 0;
                       EVP_Digest(input.data(), input.size(), theirs.data(), &length, EVP_sha256(), nullptr);
                   });
    if (ours != theirs)
        std::printf("bench zenthra_foundation: SHA-256 differs\n");
    return {"sha256-1MiB", ratio};
}

Ratio aesECB(const platform::Data &input) {
    platform::Data key(16, 0x42), ours, theirs(input.size() + 16);
    double ratio = speedRatio([&] { (void)ZTFAES128_ECB_Encrypt(input, key, false, ours); },
                              [&] {
                                  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
                                  int n = 0, m = 0;
                                  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
                                  EVP_CIPHER_CTX_set_padding(ctx, 0);
                                  EVP_EncryptUpdate(ctx, theirs.data(), &n, input.data(),
                                                    static_cast<int>(input.size()));
                                  EVP_EncryptFinal_ex(ctx, theirs.data() + n, &m);
                                  EVP_CIPHER_CTX_free(ctx);
                                  theirs.resize(static_cast<size_t>(n + m));
                              });
    if (ours != theirs || ours != *ZTFAES128_ECB_Encrypt(input, key, false))
        std::printf("bench zenthra_foundation: AES-128-ECB differs\n");
    return {"aes128ecb-1MiB", ratio};
}

Ratio logFile(testing_support::TempDeviceRoot &root) {
    constexpr int kEntries = 20000;
    root.writeFile("/var/mobile/Library/Logs/.keep", "");
    (void)platform::preferences::setValue(kZTFLogPreferencesKeyLogDestination, platform::Value(2),
                                          kZTFLogPreferencesAppID);
    // As a program does at start-up: the settings are synchronised once, not read per entry.
    ZTFLogSettingsSynchronizeFromDictionary(platform::Value::dictionary(
        {{kZTFLogPreferencesKeyLogLevel, platform::Value(2)},
         {kZTFLogPreferencesKeyLogDestination, platform::Value(2)},
         {kZTFLogPreferencesKeyLogFilePath, platform::Value("/var/mobile/Library/Logs/Zenthra.log")}}));
    std::string path = root.hostPath("/var/mobile/Library/Logs/baseline.log");
    std::string line = "ERROR: benchmark entry 0 <ZTUnknown:logFile, bench_main.cpp:1, Thread:0x0>\n";
    double ratio = speedRatio(
        [&] {
            for (int i = 0; i < kEntries; ++i)
                ZTF_LOG_ERROR("benchmark entry %d", i);
        },
        [&] {
            for (int i = 0; i < kEntries; ++i) {
                int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
                if (fd >= 0) {
                    (void)!::write(fd, line.data(), line.size());
                    ::close(fd);
                }
            }
        },
        5);
    return {"log-destination-2", ratio};
}

} // namespace

// An argument picks the cases whose names start with it (for profiling one of them).
int main(int argc, char **argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    auto wanted = [&](const char *name) { return std::string_view(name).starts_with(only); };
    testing_support::TempDeviceRoot root;
    auto anyWanted = [&](std::initializer_list<const char *> names) {
        return std::any_of(names.begin(), names.end(), wanted);
    };
    const platform::Data small = randomBytes(
        anyWanted({"b64enc-1MiB", "b64dec-1MiB", "sha256-1MiB", "aes128ecb-1MiB"}) ? 1u << 20 : 0);
    const platform::Data large = randomBytes(anyWanted({"b64enc-64MiB", "b64dec-64MiB"}) ? 64u << 20 : 0);
    std::vector<Ratio> ratios;
    for (const auto &[name, data] : {std::pair{"b64enc-1MiB", &small}, std::pair{"b64enc-64MiB", &large}})
        if (wanted(name))
            ratios.push_back(base64Encode(*data, name));
    for (const auto &[name, data] : {std::pair{"b64dec-1MiB", &small}, std::pair{"b64dec-64MiB", &large}})
        if (wanted(name))
            ratios.push_back(base64Decode(*data, name));
    if (wanted("sha256-1MiB"))
        ratios.push_back(sha256(small));
    if (wanted("aes128ecb-1MiB"))
        ratios.push_back(aesECB(small));
    if (wanted("log-destination-2"))
        ratios.push_back(logFile(root));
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
