#include <FLMessages/extras.h>

#include <cstdlib>

namespace {

constexpr size_t kCap = 256 * 1024;

} // namespace

// The first byte picks the compression, the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    fl::FLCompressedArgument compressed;
    compressed.setCompressionType(data[0] % 4);
    compressed.setDataValue(std::vector<uint8_t>(data + 1, data + size));
    size_t expanded = 0;
    auto argument = fl::uncompressedArgument(compressed, kCap, &expanded);
    if (argument && (expanded == 0 || expanded > kCap))
        std::abort();
    return 0;
}
