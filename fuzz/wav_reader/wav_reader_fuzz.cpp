// Fuzz target: any bytes as a WAVE file: an error, or a packet count no larger than the bytes could
// hold, with one sample per packet (nothing allocated past what was read).
#include <audio/wave.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto wave = audio::readWave(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!wave.ok())
        return 0;
    if (wave->packetCount > size || wave->samples.size() != wave->packetCount ||
        wave->packetCount > audio::kMaximumWaveFrames)
        std::abort();
    return 0;
}
