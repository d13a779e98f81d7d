#include <Faultscribe/shared_cache.h>

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Short inputs are padded to the walk's minimum so that the tables are reached, as a file that
    // short cannot be a cache at all.
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() < Faultscribe::kMinimumSharedCacheSize)
        bytes.resize(Faultscribe::kMinimumSharedCacheSize);
    size_t segments = 0;
    (void)Faultscribe::shared_cache_for_each_segment(bytes.data(), bytes.size(),
                                                     [&](const Faultscribe::SharedCacheImageInfo &image,
                                                         const Faultscribe::SharedCacheSegmentInfo &segment) {
                                                         segments += std::strlen(image.path) +
                                                                     strnlen(segment.name, 16);
                                                     });
    return 0;
}
