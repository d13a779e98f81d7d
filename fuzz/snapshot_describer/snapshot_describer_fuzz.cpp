// The snapshot describer. Input: a stack-snapshot buffer as the kernel (or a spool file) gives it;
// its first 48 bytes also serve as two memory-priority entries. Whatever the bytes, the walk stays
// within them and the text ends with an empty line.
#include <stallmond/describer.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<kernel::PriorityEntry> entries(size >= 48 ? 2 : 0);
    if (!entries.empty())
        std::memcpy(entries.data(), data, 48);
    // A copy of exactly the input's size, so reading past it is caught.
    std::vector<uint8_t> bytes(data, data + size);
    std::string text;
    stallmond::SlideMap slides;
    stallmond::describeSnapshot(text, bytes.data(), bytes.size(), entries.size(), entries.data(), slides);
    if (text.empty() || text.back() != '\n')
        std::abort();
    return 0;
}
