// The spool file reader and the report text of each set. Input: a spool file's bytes after its
// 4096-byte header. At most five sets come back, each complete, and each renders.
#include <stallmond/converter.h>
#include <stallmond/spool.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    std::string damage;
    auto sets = stallmond::readBlockSets(bytes.data(), bytes.size(), &damage);
    if (sets.size() > stallmond::kMaximumSetsInSequence)
        std::abort();
    for (const auto &set : sets)
        if (stallmond::reportText(set).empty())
            std::abort();
    return 0;
}
