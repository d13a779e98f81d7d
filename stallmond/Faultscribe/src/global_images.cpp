#include <Faultscribe/global_images.h>

#include <Addrlore/shared_caches.h>
#include <stallmond/log.h>

#include <mutex>

namespace Faultscribe {

using stallmond::textf;

std::string globalImagesText(const stallmond::SlideMap &slides) {
    static std::once_flag once;
    static std::vector<Addrlore::SharedCache> caches;
    std::call_once(once, [] { caches = Addrlore::sharedCaches(); });
    std::string out;
    out.reserve(500);
    for (const auto &cache : caches) {
        out += "\nGlobal binary images " + cache.architecture + ":\n";
        auto known = slides.find(Addrlore::uuidText(cache.uuid));
        uint64_t slide = known == slides.end() ? 0 : static_cast<uint64_t>(known->second);
        for (const auto &image : cache.images) {
            if (!image.uuid) {
                out += textf("0x%08llx\t<           no uuid              >\n",
                             static_cast<unsigned long long>(image.base));
                continue;
            }
            out += textf("0x%08llx\t<", static_cast<unsigned long long>(image.base + slide));
            for (uint8_t b : *image.uuid)
                out += textf("%02x", b);
            out += ">\n";
        }
    }
    return out;
}

} // namespace Faultscribe
