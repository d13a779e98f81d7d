// A chunk file. Input: its bytes. The identifiers read are the file's little-endian words up to the
// end marker, at most 1,024 of them, never the marker itself.
#include <TrevadShared/chunks.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int folder = [] {
        const std::string path = (std::filesystem::temp_directory_path() / "trevad-chunk-fuzz").string();
        std::filesystem::create_directories(path);
        return ::open(path.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    }();
    int fd = ::openat(folder, "0", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)))
        std::abort();
    ::close(fd);
    auto ids = trevad::readChunk(folder, "0");
    if (!ids.ok())
        std::abort();
    if (ids->size() > trevad::kChunkIdentifiers || ids->size() > size / 4)
        std::abort();
    for (size_t i = 0; i < ids->size(); ++i) {
        const uint32_t expected =
            static_cast<uint32_t>(data[i * 4]) | static_cast<uint32_t>(data[i * 4 + 1]) << 8 |
            static_cast<uint32_t>(data[i * 4 + 2]) << 16 | static_cast<uint32_t>(data[i * 4 + 3]) << 24;
        if ((*ids)[i] != expected || expected == trevad::kChunkEnd)
            std::abort();
    }
    return 0;
}
