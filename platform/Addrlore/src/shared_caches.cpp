/*
 * Loads the list of shared caches from a property list on the device, and converts UUIDs between
 * bytes and text. A list placed in hooks::caches() takes precedence over the file. Nothing read
 * from the file is kept, so a later call sees a changed file.
 */
#include "hooks.h"

#include <Addrlore/shared_caches.h>

#include <foundation/device_root.h>
#include <foundation/plist.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace Addrlore {

namespace hooks {
// A function-local static is built on first use, so code running during static initialisation can
// already lock it.
std::mutex &mutex() {
    static std::mutex m;
    return m;
}
std::optional<std::vector<SharedCache>> &caches() {
    static std::optional<std::vector<SharedCache>> c;
    return c;
}
} // namespace hooks

// Sixteen bytes give 32 uppercase digits and four hyphens, grouped 8-4-4-4-12.
std::string uuidText(const UUIDBytes &uuid) {
    std::string out;
    char hex[3];
    for (size_t i = 0; i < uuid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        std::snprintf(hex, sizeof hex, "%02X", uuid[i]);
        out += hex;
    }
    return out;
}

std::optional<UUIDBytes> parseUUID(const std::string &text) {
    UUIDBytes out{};
    size_t digits = 0;
    // Hyphens are skipped wherever they stand, so dashed and undashed forms parse alike.
    for (char c : text) {
        if (c == '-')
            continue;
        // The digit limit is checked before the write: a 33rd digit would index out[16], past the
        // end.
        if (!std::isxdigit(static_cast<unsigned char>(c)) || digits >= 32)
            return std::nullopt;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        // The even digit fills the high half and the odd one the low half: "A7" gives 0xA0, then
        // 0xA7.
        out[digits / 2] = static_cast<uint8_t>(out[digits / 2] | (digits % 2 ? v : v << 4));
        ++digits;
    }
    if (digits != 32)
        return std::nullopt;
    return out;
}

std::vector<SharedCache> sharedCaches() {
    {
        std::lock_guard lock(hooks::mutex());
        // An empty list that was set still counts as set; only nullopt falls through to the file.
        if (hooks::caches())
            return *hooks::caches();
    }
    auto path = platform::device::hostPath(kCachesPath);
    if (!path.ok())
        return {};
    std::ifstream in(*path, std::ios::binary);
    // A stream that failed to open yields no bytes, so a missing file and an empty one both give
    // no caches.
    platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        return {};
    auto value = platform::plist::readValue(bytes);
    if (!value.ok() || !value->asArray())
        return {};
    std::vector<SharedCache> out;
    for (const auto &entry : *value->asArray()) {
        auto uuid = parseUUID(entry["uuid"].textOr());
        if (!uuid)
            continue;
        SharedCache cache;
        cache.uuid = *uuid;
        cache.architecture = entry["architecture"].textOr();
        if (const auto *images = entry["images"].asArray())
            for (const auto &image : *images) {
                Image one;
                // An absent or malformed UUID leaves the image without one but keeps the image,
                // whereas a cache without a valid UUID is dropped.
                if (image.find("uuid"))
                    one.uuid = parseUUID(image["uuid"].textOr());
                // Without an unsigned reading the signed one is reinterpreted: -4096 becomes
                // 0xFFFFFFFFFFFFF000.
                one.base = image["base"].asUInt64().value_or(
                    static_cast<uint64_t>(image["base"].asInt64().value_or(0)));
                cache.images.push_back(one);
            }
        out.push_back(std::move(cache));
    }
    return out;
}

} // namespace Addrlore
