// The two compressions an argument may travel in, zlib (the zlib format at the default level) and
// bzip2 (block size 9). Expansion streams into a buffer that never grows past the cap.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace fl::compression {

std::optional<std::vector<uint8_t>> compress(int32_t type, std::span<const uint8_t> bytes);
// None for another type, bytes that are no complete stream (truncated, corrupt or followed by
// anything), or an expansion larger than `cap`.
std::optional<std::vector<uint8_t>> expand(int32_t type, std::span<const uint8_t> bytes, size_t cap);

} // namespace fl::compression
