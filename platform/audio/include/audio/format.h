// The stream format, unit descriptions and status codes of the audio units.
#pragma once

#include <cstdint>
#include <string>

namespace audio {

inline constexpr double kSampleRate = 44100;

// Packs four characters with the first in the highest byte, so "lpcm" gives 0x6C70636D. The array
// reference of size 5 takes four characters and the terminator; a literal of another length does
// not compile. Going through uint8_t keeps a negative char from spreading its sign into the higher
// bytes.
constexpr uint32_t fourCC(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

inline constexpr uint32_t kFormatLinearPCM = fourCC("lpcm");
// The three flags are separate bits and are combined with |; together they make 1 + 8 + 32 = 41.
inline constexpr uint32_t kFormatFlagIsFloat = 1;
inline constexpr uint32_t kFormatFlagIsPacked = 8;
inline constexpr uint32_t kFormatFlagIsNonInterleaved = 32;

// The defaulted comparison covers every field, the sample rate exactly. Unit::setStreamFormat
// relies on it, so a format with a single field left at 0 is refused.
struct StreamFormat {
    double sampleRate = 0;
    uint32_t formatID = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
    bool operator==(const StreamFormat &) const = default;
};

// The one format every unit renders: 44.1 kHz mono non-interleaved 32-bit float.
StreamFormat floatMonoFormat();

// The type, subtype and manufacturer have to match together for Graph::addNode to find a node
// kind.
struct ComponentDescription {
    uint32_t type = 0;
    uint32_t subType = 0;
    uint32_t manufacturer = 0;
    uint32_t flags = 0;
    uint32_t flagsMask = 0;
};

inline constexpr uint32_t kUnitTypeOutput = fourCC("auou");
inline constexpr uint32_t kUnitTypeGenerator = fourCC("augn");
inline constexpr uint32_t kUnitTypeEffect = fourCC("aufx");
inline constexpr uint32_t kUnitTypeMixer = fourCC("aumx");
inline constexpr uint32_t kUnitSubTypeRemoteIO = fourCC("rmio");
inline constexpr uint32_t kUnitSubTypeFilePlayer = fourCC("fply");
inline constexpr uint32_t kUnitSubTypeBandPass = fourCC("bpas");
inline constexpr uint32_t kUnitSubTypeMultiChannelMixer = fourCC("mcmx");
inline constexpr uint32_t kUnitManufacturerPlatform = fourCC("pltf");

enum class NodeKind { Output, FilePlayer, BandPass, Mixer };
const char *nodeKindName(NodeKind kind);

// The numeric value is part of the key under which a unit stores formats and parameters, so
// element 0 of Input and element 0 of Output are separate entries.
enum class Scope { Global, Input, Output };

// Status codes (0 is success).
inline constexpr int kNoErr = 0;
inline constexpr int kErrParam = -50;
inline constexpr int kErrInvalidProperty = -10879;
inline constexpr int kErrInvalidElement = -10877;
inline constexpr int kErrNoConnection = -10876;
inline constexpr int kErrFormatNotSupported = -10868;
inline constexpr int kErrUninitialized = -10867;
inline constexpr int kErrInvalidScope = -10866;
inline constexpr int kErrCannotDoInCurrentContext = -10863;
inline constexpr int kErrInvalidFile = -10871;
inline constexpr int kErrRefused = -10851; // a call the device refused (a seam's fault)

} // namespace audio
