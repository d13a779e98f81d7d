// The sign-on library's text and image lookups against a plain hash map, in the same run:
// localizedString of a key that only the second table of the chain holds (en_GB, then English)
// against one std::unordered_map lookup of it, and a cached ZTMImageWithName against one map
// lookup of the image. Both baselines hand back what the library hands back (a copy of the text,
// a reference to the image). Each side takes its best of several runs; the reported ratio is the
// worst of the two (baseline time / ours; goals: texts at most 3x slower, images at most 2x).
#include "../bench_timing.h"

#include <ZTMResources.h>

#include <testing/temp_device_root.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_map>

namespace {

constexpr int kRuns = 7;
constexpr int kLookups = 200000;

// Keeps the compiler from dropping a loop whose results are otherwise unused.
volatile size_t sink;

double textRatio() {
    const std::string key = "Failed to create valid SSO token";
    ::setenv("DEVICE_LOCALE", "en_GB", 1);
    ZTMBaseLocale::resetSharedInstanceForTesting(std::vector<std::string>{"en"});
    auto english = ZTMBaseLocale::localeForIdentifier("English")->localeStrings();
    std::unordered_map<std::string, std::string> map(english.begin(), english.end());
    if (ZTMBaseLocale::localizedString(key) != map.at(key) ||
        ZTMBaseLocale::sharedInstance()->localeStrings().count(key) != 0)
        std::printf("bench zenthra_ui: the key is not in the chain's second table\n");

    double ours = bench::bestSecondsOf(kRuns, [&] {
        size_t total = 0;
        for (int i = 0; i < kLookups; ++i)
            total += ZTMBaseLocale::localizedString(key).size();
        sink = total;
    });
    double baseline = bench::bestSecondsOf(kRuns, [&] {
        size_t total = 0;
        for (int i = 0; i < kLookups; ++i) {
            auto it = map.find(key);
            std::string text = it == map.end() ? key : it->second;
            total += text.size();
        }
        sink = total;
    });
    return baseline / ours;
}

double imageRatio() {
    const std::string name = "textField.png";
    auto image = ZTMImageWithName(name);
    std::unordered_map<std::string, Panelry::ImageRef> map = {{name, image}};
    if (!image || ZTMImageWithName(name) != image)
        std::printf("bench zenthra_ui: the image is not cached\n");

    double ours = bench::bestSecondsOf(kRuns, [&] {
        size_t total = 0;
        for (int i = 0; i < kLookups; ++i)
            total += ZTMImageWithName(name) != nullptr;
        sink = total;
    });
    double baseline = bench::bestSecondsOf(kRuns, [&] {
        size_t total = 0;
        for (int i = 0; i < kLookups; ++i) {
            auto it = map.find(name);
            Panelry::ImageRef found = it == map.end() ? nullptr : it->second;
            total += found != nullptr;
        }
        sink = total;
    });
    return baseline / ours;
}

} // namespace

int main() {
    testing_support::TempDeviceRoot root;
    ZTMLocale::initResources();
    double text = textRatio();
    double image = imageRatio();
    std::printf("bench zenthra_ui: ratio %.2f (localizedString second table %.2f, goal >= 0.33; "
                "cached ZTMImageWithName %.2f, goal >= 0.50)\n",
                std::min(text, image), text, image);
    return 0;
}
