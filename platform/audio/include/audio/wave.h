// The WAVE reader: RIFF files of linear PCM (8, 16, 24 or 32-bit integer) or IEEE float (32 or
// 64-bit) samples at 44,100 Hz, any channel count; channel 0 is what plays. Another rate or
// format, a chunk past the end of the file or more than 2^31 frames is refused with a clear error.
//
// Invariants: what is allocated is bounded by the bytes read (never by a length the file claims);
// the packet count (one frame per packet) is 64-bit.
#pragma once

#include <foundation/result.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace audio {

inline constexpr const char *kWaveErrorDomain = "audio.wave";
inline constexpr uint64_t kMaximumWaveFrames = uint64_t(1) << 31;

struct WaveData {
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    bool isFloat = false;
    uint64_t packetCount = 0;
    std::vector<float> samples; // channel 0, packetCount of them
};

platform::Result<WaveData> readWave(std::string_view bytes);

// An opened test-signal file (a device path), shared by the player that schedules it.
class AudioFile {
public:
    // "audio.openFile" can be failed.
    static platform::Result<std::shared_ptr<AudioFile>> open(const std::string &devicePath);
    // "audio.packetCount" can be failed.
    platform::Result<uint64_t> audioDataPacketCount() const;
    const std::vector<float> &samples() const { return data_.samples; }
    const std::string &path() const { return path_; }

private:
    AudioFile(std::string path, WaveData data) : path_(std::move(path)), data_(std::move(data)) {}
    std::string path_;
    WaveData data_;
};

// A mono WAVE file's bytes (tests and the fixture generator's check).
std::string writeWave(const std::vector<float> &samples, uint16_t bitsPerSample, bool isFloat,
                      uint32_t sampleRate = 44100, uint16_t channels = 1);

} // namespace audio
