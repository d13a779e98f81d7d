#include <Faultscribe/micro_snapshot.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Faultscribe::BinaryImage image;
    image.identifier = "App";
    image.start = 0x1000;
    image.size = 0x1000;
    auto lookup = [&](uint64_t address) -> const Faultscribe::BinaryImage * {
        return address >= 0x1000 && address < 0x2000 ? &image : nullptr;
    };
    // The first byte picks the skip count (negative ones too) and the width of the process.
    int skip = size ? static_cast<int>(data[0] % 8) - 2 : 3;
    (void)Faultscribe::describeMicroSnapshot(data, size, 300, skip, size && (data[0] & 0x80), lookup);
    return 0;
}
