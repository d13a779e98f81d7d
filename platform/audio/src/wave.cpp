/*
 * Converts between RIFF WAVE bytes and float samples, and opens such files for the audio code.
 * AudioFile::open reads the file and passes its bytes to readWave, which walks the chunks, checks
 * the format and decodes the first channel. writeWave goes the other way, building a complete file
 * in memory with the samples in the first channel. Opening a file and asking for its packet count
 * both consult the fault hooks first, so either can be made to fail.
 */
#include <audio/wave.h>

#include "hooks.h"

#include <foundation/files.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace audio {
namespace {

platform::Error waveError(int code, const std::string &why) {
    return platform::Error::make(kWaveErrorDomain, code, why);
}

// Built byte by byte, so the result does not depend on the host's byte order or on alignment. The
// casts come before the shifts to keep a high top byte out of the sign bit of an int.
uint32_t le32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char *p) { return uint16_t(p[0] | p[1] << 8); }

constexpr uint16_t kTagPCM = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;

// Relies on readWave having checked the sample size: a float that is not 32 bits is read as 64,
// and an integer size without its own case as 32.
float sampleAt(const unsigned char *p, uint16_t bits, bool isFloat) {
    if (isFloat) {
        if (bits == 32) {
            float f;
            uint32_t raw = le32(p);
            std::memcpy(&f, &raw, 4);
            return f;
        }
        uint64_t raw = uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
        double d;
        std::memcpy(&d, &raw, 8);
        return static_cast<float>(d);
    }
    switch (bits) {
    case 8:
        // Eight-bit samples are unsigned around 128, so 0 becomes -1, 128 becomes 0 and 255
        // becomes 127/128.
        return (float(p[0]) - 128.0f) / 128.0f;
    case 16:
        return float(int16_t(le16(p))) / 32768.0f;
    case 24: {
        // The three bytes go to the top of the word, and the shift back down extends the sign: FF
        // FF FF becomes FFFFFF00 and then -1.
        int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
        return float(v) / 8388608.0f;
    }
    default:
        return float(int32_t(le32(p))) / 2147483648.0f;
    }
}

} // namespace

platform::Result<WaveData> readWave(std::string_view text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const size_t size = text.size();
    // Twelve bytes cover both tags and the size field between them, whose value is not checked.
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return waveError(1, "not a RIFF WAVE file");
    WaveData wave;
    bool haveFormat = false;
    uint16_t blockAlign = 0;
    size_t offset = 12;
    // Fewer than eight bytes left cannot hold a chunk header and are ignored.
    while (offset + 8 <= size) {
        const unsigned char *chunk = bytes + offset;
        const uint64_t length = le32(chunk + 4);
        const size_t body = offset + 8;
        // The loop condition guarantees body <= size, so the subtraction cannot wrap, as adding a
        // large length to the offset might.
        if (length > size - body)
            return waveError(2, "a chunk runs past the end of the file");
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16)
                return waveError(3, "the format chunk is too short");
            const unsigned char *f = bytes + body;
            uint16_t tag = le16(f);
            wave.channels = le16(f + 2);
            const uint32_t rate = le32(f + 4);
            blockAlign = le16(f + 12);
            wave.bitsPerSample = le16(f + 14);
            if (tag == kTagExtensible) {
                // The extensible form keeps the real sample tag in the first two bytes of its
                // subformat, at offset 24, hence at least 26 bytes.
                if (length < 26)
                    return waveError(3, "the extensible format chunk is too short");
                tag = le16(f + 24);
            }
            if (tag != kTagPCM && tag != kTagFloat)
                return waveError(4, "not linear PCM or float samples");
            wave.isFloat = tag == kTagFloat;
            const uint16_t bits = wave.bitsPerSample;
            const bool known = wave.isFloat ? (bits == 32 || bits == 64)
                                            : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            if (!known)
                return waveError(4, "unsupported sample size " + std::to_string(bits));
            if (rate != 44100)
                return waveError(5, "sample rate " + std::to_string(rate) + " is not 44100 Hz");
            // Two 16-bit channels must give 4 here. The check also rules out a zero blockAlign,
            // which the data chunk divides by.
            if (wave.channels == 0 || blockAlign != wave.channels * (bits / 8))
                return waveError(3, "the frame layout is inconsistent");
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return waveError(3, "the data chunk comes before the format chunk");
            // A partial last frame is dropped: 10 bytes with a blockAlign of 4 give 2 frames.
            wave.packetCount = length / blockAlign;
            if (wave.packetCount > kMaximumWaveFrames)
                return waveError(6, "more than 2^31 frames");
            wave.samples.resize(static_cast<size_t>(wave.packetCount));
            const unsigned char *p = bytes + body;
            // Stepping by a whole frame while decoding at its start keeps the first channel and
            // skips the others.
            for (uint64_t i = 0; i < wave.packetCount; ++i, p += blockAlign)
                wave.samples[i] = sampleAt(p, wave.bitsPerSample, wave.isFloat);
            // The first data chunk ends the parse, so whatever follows it is not examined.
            return wave;
        }
        // Chunks are padded to an even length that the size field leaves out: a length of 5
        // occupies 6 bytes.
        offset = body + length + (length & 1);
    }
    return waveError(7, haveFormat ? "no data chunk" : "no format chunk");
}

platform::Result<std::shared_ptr<AudioFile>> AudioFile::open(const std::string &devicePath) {
    // Tested before the disk is touched, so an injected refusal looks the same whether or not the
    // file exists.
    if (hooks::shouldFail("audio.openFile"))
        return waveError(EIO, "refused: " + devicePath);
    auto bytes = platform::files::readFile(devicePath);
    if (!bytes.ok())
        return bytes.error();
    const auto &data = bytes.value();
    auto wave = readWave(std::string_view(reinterpret_cast<const char *>(data.data()), data.size()));
    if (!wave.ok())
        return wave.error();
    return std::shared_ptr<AudioFile>(new AudioFile(devicePath, std::move(wave).value()));
}

platform::Result<uint64_t> AudioFile::audioDataPacketCount() const {
    if (hooks::shouldFail("audio.packetCount"))
        return waveError(EIO, "refused: the packet count of " + path_);
    return data_.packetCount;
}

// Each sample becomes one frame, with the remaining channels set to zero. The rate is written as
// given, though readWave accepts just 44100.
std::string writeWave(const std::vector<float> &samples, uint16_t bitsPerSample, bool isFloat,
                      uint32_t sampleRate, uint16_t channels) {
    std::string out;
    // Appends the low n bytes, lowest first; higher bits are dropped, which the negative samples
    // below depend on.
    auto put = [&out](uint64_t value, int n) {
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    const uint16_t blockAlign = static_cast<uint16_t>(channels * bitsPerSample / 8);
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * blockAlign);
    out += "RIFF";
    // The 36 covers the WAVE tag (4), the format chunk (24) and the data chunk's header (8).
    put(36 + dataBytes, 4);
    out += "WAVEfmt ";
    put(16, 4);
    put(isFloat ? kTagFloat : kTagPCM, 2);
    put(channels, 2);
    put(sampleRate, 4);
    put(uint64_t(sampleRate) * blockAlign, 4);
    put(blockAlign, 2);
    put(bitsPerSample, 2);
    out += "data";
    put(dataBytes, 4);
    for (float s : samples) {
        for (uint16_t c = 0; c < channels; ++c) {
            const float v = c == 0 ? s : 0.0f;
            if (isFloat && bitsPerSample == 32) {
                uint32_t raw;
                std::memcpy(&raw, &v, 4);
                put(raw, 4);
            } else if (isFloat) {
                double d = v;
                uint64_t raw;
                std::memcpy(&raw, &d, 8);
                put(raw, 8);
            } else if (bitsPerSample == 8) {
                // The upper limit keeps full scale inside a byte: 1.0 is cut to 127/128 and stored
                // as 255, while 0 is stored as 128.
                put(static_cast<uint8_t>(std::lround(std::clamp(v, -1.0f, 127.0f / 128) * 128 + 128)), 1);
            } else {
                const double scale = double(uint64_t(1) << (bitsPerSample - 1));
                const double top = scale - 1;
                // At 16 bits the scale is 32768, so 1.0 is cut to 32767 while -1.0 fits exactly.
                // Going through a signed integer keeps the two's complement bytes: -1 is written
                // as FF FF.
                put(static_cast<uint64_t>(
                        static_cast<int64_t>(std::clamp(std::round(double(v) * scale), -scale, top))),
                    bitsPerSample / 8);
            }
        }
    }
    return out;
}

} // namespace audio
