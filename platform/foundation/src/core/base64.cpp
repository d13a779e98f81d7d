// Base64 encoding and the strict and lenient decoders.
#include <foundation/base64.h>

#include <array>
#include <cstring>

namespace platform {

namespace {

// Converts between bytes and Base64 through tables built at compile time. The encoder takes three
// bytes at a time, writes them as two character pairs and finishes a rest of one or two bytes with
// "=". The decoder gathers sextets into a 24-bit group, stops at the first "=", checks what
// follows it and leaves a short last group to flushPartial. Strict mode accepts only canonical,
// padded text, while lenient mode passes over foreign characters and missing padding.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotInAlphabet = 0xFF;
// Both markers lie above 63, so neither can be taken for a sextet.
constexpr uint8_t kPad = 0xFE;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
    std::array<uint8_t, 256> table{};
    for (auto &t : table)
        t = kNotInAlphabet;
    for (uint8_t i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(kAlphabet[i])] = i;
    table['='] = kPad;
    return table;
}

constexpr auto kDecode = makeDecodeTable();

// Two output characters per 12 input bits: the encoder writes a whole group with two lookups.
constexpr std::array<uint16_t, 4096> makePairTable() {
    std::array<uint16_t, 4096> table{};
    // The first character sits in the low byte, so copying the entry to memory in the encoder puts
    // it first only on a little-endian machine.
    for (unsigned i = 0; i < 4096; ++i)
        table[i] = static_cast<uint16_t>(static_cast<uint8_t>(kAlphabet[i >> 6]) |
                                         (static_cast<uint8_t>(kAlphabet[i & 63]) << 8));
    return table;
}

constexpr auto kPairs = makePairTable();

// Appends the bytes of a final group of 2 or 3 sextets, or fails when the group cannot end data
// (one sextet) or, strictly, when its unused low bits are set (which no encoder writes).
bool flushPartial(const uint32_t group, const int count, const bool strict, Data &out) {
    // Two sextets hold 12 bits, 8 of them data: "TQ" is 19 * 64 + 16 = 1232, and 1232 >> 4 = 77,
    // "M". "TR" gives 1233, whose low bits are not zero, so strict mode refuses it.
    if (count == 2) {
        if (strict && (group & 0x0F))
            return false;
        out.push_back(static_cast<uint8_t>(group >> 4));
    } else if (count == 3) {
        // Three sextets hold 18 bits, 16 of them data, which leaves two spare.
        if (strict && (group & 0x03))
            return false;
        out.push_back(static_cast<uint8_t>(group >> 10));
        out.push_back(static_cast<uint8_t>(group >> 2));
    } else if (count == 1) {
        return false;
    }
    // A count of 0 also lands here: the data ended on a full group and there is nothing to add.
    return true;
}

} // namespace

std::string base64Encode(std::span<const uint8_t> bytes) {
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, and empty input
    // gives none.
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    char *to = out.data();
    const uint8_t *from = bytes.data();
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, to += 4) {
        // "Man" is 0x4D616E: the upper 12 bits, 0x4D6, give "TW" and the lower, 0x16E, give "Fu".
        uint32_t g = (uint32_t{from[i]} << 16) | (uint32_t{from[i + 1]} << 8) | from[i + 2];
        uint16_t high = kPairs[g >> 12], low = kPairs[g & 0xfff];
        std::memcpy(to, &high, 2);
        std::memcpy(to + 2, &low, 2);
    }
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        uint32_t g = uint32_t{from[i]} << 16;
        to[0] = kAlphabet[(g >> 18) & 63];
        to[1] = kAlphabet[(g >> 12) & 63];
        to[2] = '=';
        to[3] = '=';
    } else if (rest == 2) {
        uint32_t g = (uint32_t{from[i]} << 16) | (uint32_t{from[i + 1]} << 8);
        to[0] = kAlphabet[(g >> 18) & 63];
        to[1] = kAlphabet[(g >> 12) & 63];
        to[2] = kAlphabet[(g >> 6) & 63];
        to[3] = '=';
    }
    return out;
}

std::string base64Encode(std::string_view bytes) {
    return base64Encode(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
}

std::optional<Data> base64Decode(std::string_view text, Base64Decoding mode) {
    const bool lenient = mode == Base64Decoding::IgnoreUnknownCharacters;
    // Strict text comes in whole groups of four, padding included, so "TQ" fails here although
    // lenient mode reads it as "M".
    if (!lenient && text.size() % 4 != 0)
        return std::nullopt;
    Data out;
    out.reserve(text.size() / 4 * 3);
    uint32_t group = 0;
    int count = 0;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        uint8_t v = kDecode[static_cast<uint8_t>(text[i])];
        if (v == kPad)
            break;
        if (v == kNotInAlphabet) {
            if (lenient)
                continue;
            return std::nullopt;
        }
        group = (group << 6) | v;
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    // Padding: strictly exactly what completes the last group; leniently any "=" and foreign
    // characters, but never more data after it.
    size_t pads = 0;
    for (; i < text.size(); ++i) {
        uint8_t v = kDecode[static_cast<uint8_t>(text[i])];
        if (v == kPad)
            ++pads;
        else if (!lenient || v != kNotInAlphabet)
            return std::nullopt;
    }
    // "TQ==" has two sextets and needs two pads; "TWE=" has three and needs one.
    if (!lenient && count != 0 && static_cast<int>(pads) != 4 - count)
        return std::nullopt;
    // Padding after a complete group, or on its own as in "====", completes nothing.
    if (!lenient && count == 0 && pads != 0)
        return std::nullopt;
    // A single left-over sextet fails here in both modes, even as "T===", which satisfies the
    // padding count.
    if (!flushPartial(group, count, !lenient, out))
        return std::nullopt;
    return out;
}

} // namespace platform
