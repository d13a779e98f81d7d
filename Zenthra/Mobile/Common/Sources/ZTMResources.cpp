// ZTMResources: the image-class registry and ZTMImageWithName. The tables, the image bytes and
// ZTMLocale::initResources are generated (see Resources/generate_resources.py).
#include "ZTMResources.h"

#include <ZTFLog.h>

#include <Panelry/application.h>
#include <Panelry/device.h>

#include <cctype>
#include <mutex>
#include <unordered_map>

namespace {

struct ImageClasses {
    std::mutex mutex;
    std::unordered_map<std::string, ZTMResources::ImageFactory> byName;
    std::vector<std::string> order;
};

ImageClasses &imageClasses() {
    static ImageClasses instance;
    return instance;
}

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Requested file name -> decoded image. Main thread only, so no lock.
using ImageCache = std::unordered_map<std::string, Panelry::ImageRef, NameHash, std::equal_to<>>;
ImageCache &imageCache() {
    static ImageCache cache;
    return cache;
}

// The device's system version text read as a number: its leading "major.minor"; text without a
// leading number counts as 0, below every version the double-resolution rule asks about.
double systemVersionNumber() {
    std::string text = Panelry::Device::current().systemVersion();
    double major = 0, minor = 0, place = 0.1;
    size_t i = 0;
    auto digit = [&](size_t at) {
        return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
    };
    if (!digit(0))
        return 0;
    for (; digit(i); ++i)
        major = major * 10 + (text[i] - '0');
    if (i < text.size() && text[i] == '.')
        for (++i; digit(i); ++i, place /= 10)
            minor += (text[i] - '0') * place;
    return major + minor;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

platform::Data ZTMImageResource::data() const {
    auto b = bytes();
    return platform::Data(b.begin(), b.end());
}

Panelry::ImageRef ZTMImageResource::image() const { return Panelry::Image::fromPNGData(data(), 1); }

void ZTMResources::registerImageClass(std::string className, ImageFactory make) {
    auto &classes = imageClasses();
    std::lock_guard lock(classes.mutex);
    if (classes.byName.insert_or_assign(className, std::move(make)).second)
        classes.order.push_back(std::move(className));
}

std::unique_ptr<ZTMImageResource> ZTMResources::imageClassNamed(std::string_view className) {
    ImageFactory make;
    {
        auto &classes = imageClasses();
        std::lock_guard lock(classes.mutex);
        auto it = classes.byName.find(std::string(className));
        if (it == classes.byName.end())
            return nullptr;
        make = it->second;
    }
    return make();
}

std::vector<std::string> ZTMResources::imageClassNames() {
    auto &classes = imageClasses();
    std::lock_guard lock(classes.mutex);
    return classes.order;
}

void ZTMResources::resetImageCacheForTesting() { imageCache().clear(); }

namespace {

// Everything after a cache miss, kept out of line so that the cached answer costs one map lookup.
[[gnu::noinline]] Panelry::ImageRef decodeAndCache(std::string_view fileName) {
    size_t dot = fileName.rfind('.');
    std::string base(fileName.substr(0, dot));
    std::string extension = dot == std::string_view::npos ? std::string() : upper(fileName.substr(dot + 1));

    std::unique_ptr<ZTMImageResource> resource;
    double scale = 1;
    bool modern = systemVersionNumber() >= 4.0;
    if (modern) {
        double screenScale = Panelry::Application::shared().screen().scale();
        const char *middle = screenScale == 2.0 ? "_2x" : "";
        resource = ZTMResources::imageClassNamed("ZTM_" + base + middle + "_" + extension);
        if (resource)
            scale = screenScale;
    }
    if (!resource)
        resource = ZTMResources::imageClassNamed("ZTM_" + base + "_" + extension);
    if (!resource) {
        ZTF_LOG_ERROR("No data for image \"%@\"", std::string(fileName));
        return nullptr;
    }
    auto image = Panelry::Image::fromPNGData(resource->data(), modern ? scale : 1);
    if (image)
        imageCache().emplace(std::string(fileName), image);
    return image;
}

} // namespace

Panelry::ImageRef ZTMImageWithName(std::string_view fileName) {
    // The library asks for a dozen names at most: comparing them beats hashing the name, as the
    // standard map itself does for so few entries.
    constexpr size_t kScanLimit = 20;
    auto &cache = imageCache();
    if (cache.size() <= kScanLimit) {
        for (const auto &[name, image] : cache)
            if (name == fileName)
                return image;
    } else if (auto it = cache.find(fileName); it != cache.end()) {
        return it->second;
    }
    return decodeAndCache(fileName);
}
