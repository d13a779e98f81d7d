/*
 * Lists the images inside the dyld shared caches on the device, with their load addresses and
 * UUIDs. The cache files are mapped and walked once per process, and the outcome, including an
 * error text for a file that could not be read, is kept in a static list. Each call then formats
 * that list anew, because the slide added to the addresses comes from the caller's snapshot and is
 * matched by cache UUID.
 */
#include <Faultscribe/global_images.h>
#include <Faultscribe/shared_cache.h>

#include <Addrlore/shared_caches.h>
#include <stallmond/log.h>

#include <foundation/device_root.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Faultscribe {

using stallmond::textf;

namespace {

// Where the cache's own 16-byte UUID starts in the file, so a file needs at least 104 bytes to
// have one.
constexpr size_t kCacheUUIDOffset = 88;
constexpr const char *kCachePrefix = "dyld_shared_cache_";

struct ListedImage {
    uint64_t address = 0;
    std::optional<Addrlore::UUIDBytes> uuid;
};

// Either error is set and there are no images, or the file was mapped. A mapped file too short for
// a UUID has neither error, UUID nor images.
struct ListedCache {
    std::string heading, error;
    std::optional<Addrlore::UUIDBytes> uuid;
    std::vector<ListedImage> images;
};

void walkFile(const std::string &host, const std::string &devicePath, ListedCache &cache) {
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0 || st.st_size == 0) {
        cache.error = "Error: empty file for dyld shared cache at " + devicePath + "\n";
        return;
    }
    // O_NOFOLLOW makes the open fail when the name itself is a symbolic link, although the stat
    // above follows one.
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        cache.error = "Error: failed to open shared cache file at " + devicePath + "\n";
        return;
    }
    // The size of the open file, not of the name looked at before.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        cache.error = "Error: empty file for dyld shared cache at " + devicePath + "\n";
        ::close(fd);
        return;
    }
    auto size = static_cast<size_t>(st.st_size);
    void *mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
        // The message is built before close, which could overwrite errno.
        cache.error =
            textf("Error: mmap() for shared cache at %s failed, errno=%d\n", devicePath.c_str(), errno);
        ::close(fd);
        return;
    }
    ::madvise(mapped, size, MADV_RANDOM);
    const auto *bytes = static_cast<const uint8_t *>(mapped);
    if (size >= kCacheUUIDOffset + 16) {
        Addrlore::UUIDBytes uuid;
        std::memcpy(uuid.data(), bytes + kCacheUUIDOffset, 16);
        cache.uuid = uuid;
        (void)shared_cache_for_each_segment(
            bytes, size, [&](const SharedCacheImageInfo &image, const SharedCacheSegmentInfo &segment) {
                // Aliases are left out so that an image is not listed again under another name.
                // The comparison includes the terminator, so __TEXT matches and __TEXT_EXEC does
                // not; the limit of 16 covers a name that fills its field.
                if (image.isAlias || std::strncmp(segment.name, "__TEXT", 16) != 0)
                    return;
                ListedImage listed{segment.address, std::nullopt};
                if (image.uuid) {
                    Addrlore::UUIDBytes imageUUID;
                    // Copied out because the mapping is gone by the time the list is used.
                    std::memcpy(imageUUID.data(), image.uuid, 16);
                    listed.uuid = imageUUID;
                }
                cache.images.push_back(listed);
            });
    }
    ::munmap(mapped, size);
    ::close(fd);
}

std::vector<ListedCache> listCaches() {
    std::vector<ListedCache> caches;
    auto folder = platform::device::hostPath(kSharedCacheFolder);
    if (!folder.ok())
        return caches;
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(folder->c_str())) {
        while (dirent *entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            // Names with a dot are passed over: dyld_shared_cache_arm64 is taken,
            // dyld_shared_cache_arm64.map is not.
            if (name.rfind(kCachePrefix, 0) == 0 && name.find('.') == std::string::npos)
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir gives no fixed order, and sorting keeps the listing the same from run to run.
    std::sort(names.begin(), names.end());
    for (const auto &name : names) {
        ListedCache cache;
        cache.heading = "\nGlobal binary images " + name.substr(std::strlen(kCachePrefix)) + ":\n";
        walkFile(*folder + "/" + name, std::string(kSharedCacheFolder) + name, cache);
        caches.push_back(std::move(cache));
    }
    return caches;
}

} // namespace

std::string globalImagesText(const stallmond::SlideMap &slides) {
    static std::once_flag once;
    static std::vector<ListedCache> caches;
    // Caches that change on disk later are not seen until the process restarts.
    std::call_once(once, [] { caches = listCaches(); });
    std::string out;
    out.reserve(500);
    for (const auto &cache : caches) {
        out += cache.heading + cache.error;
        // Stays 0 for a cache the snapshot did not mention. With a slide of 0x4000, an image at
        // 0x180000000 is printed at 0x180004000.
        uint64_t slide = 0;
        if (cache.uuid)
            if (auto known = slides.find(Addrlore::uuidText(*cache.uuid)); known != slides.end())
                slide = static_cast<uint64_t>(known->second);
        for (const auto &image : cache.images) {
            if (!image.uuid) {
                out += textf("0x%08llx\t<           no uuid              >\n",
                             static_cast<unsigned long long>(image.address));
                continue;
            }
            out += textf("0x%08llx\t<", static_cast<unsigned long long>(image.address + slide));
            for (uint8_t b : *image.uuid)
                out += textf("%02x", b);
            out += ">\n";
        }
    }
    return out;
}

} // namespace Faultscribe
