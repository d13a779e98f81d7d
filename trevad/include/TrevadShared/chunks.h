// Chunk files: the file identifiers of one record type in files of at most 1,024 little-endian
// 32-bit identifiers (4,096 bytes), named by a number counted from 0 per collection; 0xFFFFFFFF
// ends a list early. The folders are the daemon's own (0700), files 0600, never opened through a
// link.
#pragma once

#include <foundation/result.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trevad {

inline constexpr size_t kBatchIdentifiers = 262144;
inline constexpr size_t kChunkIdentifiers = 1024;
inline constexpr size_t kChunksPerBatch = kBatchIdentifiers / kChunkIdentifiers;
inline constexpr uint32_t kChunkEnd = 0xFFFFFFFF;

// "A_chunks", "B_chunks", "C_chunks" for types 0-5, "RA_chunks", "RB_chunks", "RC_chunks" for 6-8.
const char *chunkFolderName(int type);

// Writes batches of one collection into chunk files.
class ChunkWriter {
public:
    explicit ChunkWriter(int folderFd) : folderFd_(folderFd) {}
    // Chunks of 1,024 from a batch, at most 256; a batch that is not full ends with one more chunk
    // of what remains (empty when nothing does). False when a chunk could not be written.
    bool writeBatch(const uint32_t *ids, size_t count, bool fullBatch);
    int chunksWritten() const { return next_; }

private:
    bool writeChunk(const uint32_t *ids, size_t count);
    int folderFd_;
    int next_ = 0;
};

// The identifiers of a chunk file (memory-mapped), up to the end marker.
platform::Result<std::vector<uint32_t>> readChunk(int folderFd, const std::string &name);
// The chunk files of a folder, in number order.
platform::Result<std::vector<std::string>> listChunks(int folderFd);
// Removes every entry whose name does not begin with ".".
platform::Status emptyChunkFolder(int folderFd, const std::string &path);

} // namespace trevad
