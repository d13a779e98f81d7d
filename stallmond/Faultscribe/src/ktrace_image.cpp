/*
 * Works on raw trace images: finds where their events begin and decodes them from base64 into a
 * buffer the caller provides. The decoder takes clean groups of four characters at once and falls
 * back to one character at a time around line breaks, padding and the end of the room. Bytes
 * written before a failure stay in the buffer and are counted in the result's length.
 */
#include <Faultscribe/ktrace_image.h>

#include <stallmond/log.h>

#include <array>

namespace Faultscribe {

using stallmond::textf;

namespace {

constexpr std::array<int8_t, 256> decodeTable() {
    std::array<int8_t, 256> table{};
    // Minus one marks characters outside the alphabet, the padding sign included, and lets the
    // decoder test several at once by sign.
    for (auto &v : table)
        v = -1;
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr auto kDecode = decodeTable();

} // namespace

size_t traceEventsOffset(size_t threads) {
    size_t used = kTraceHeaderSize + kTraceThreadRecordSize * threads;
    // Events start on a later 4096-byte page. With 5000 bytes used the result is 8192; with
    // exactly 4096 used it is also 8192, as a full page is added when nothing is left over.
    return used + (4096 - (used & 0xFFC));
}

DecodeResult decodeTraceBase64(std::string_view text, uint8_t *out, size_t room) {
    DecodeResult r;
    uint32_t group = 0;
    int symbols = 0; // of the current group, padding included
    int padding = 0;
    auto emit = [&](uint8_t byte) {
        // Full is reported when a byte has no place, so output that fits the room exactly is still
        // Ok.
        if (r.length >= room) {
            r.outcome = DecodeOutcome::Full;
            return false;
        }
        out[r.length++] = byte;
        return true;
    };
    const auto *in = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t x = 0; x < text.size(); ++x) {
        // Whole groups of four alphabet characters at a group's start go at once.
        while (symbols == 0 && padding == 0 && text.size() - x >= 4 && room - r.length >= 3) {
            int a = kDecode[in[x]], b = kDecode[in[x + 1]], c = kDecode[in[x + 2]], d = kDecode[in[x + 3]];
            // One negative value makes the whole OR negative. The slow path then handles the group
            // from its first character.
            if ((a | b | c | d) < 0)
                break;
            // For TWFu the values 19, 22, 5 and 46 combine to 0x4D616E, which gives the bytes 4D
            // 61 6E.
            uint32_t whole = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 |
                             static_cast<uint32_t>(c) << 6 | static_cast<uint32_t>(d);
            out[r.length] = static_cast<uint8_t>(whole >> 16);
            out[r.length + 1] = static_cast<uint8_t>(whole >> 8);
            out[r.length + 2] = static_cast<uint8_t>(whole);
            r.length += 3;
            x += 4;
        }
        // The loop above can move x to the end of the text, which must be caught before text[x] is
        // read.
        if (x >= text.size())
            break;
        auto c = static_cast<unsigned char>(text[x]);
        if (c == '=') {
            // Padding can stand only in the third and fourth places of a group.
            if (symbols < 2 || padding >= 2) {
                r.outcome = DecodeOutcome::InvalidPacket;
                r.message = textf("g<0, x=%lu", static_cast<unsigned long>(x));
                break;
            }
            ++padding;
        } else if (kDecode[c] < 0) {
            // Line breaks and other foreign characters are skipped without counting towards the
            // group.
            continue;
        } else if (padding > 0) {
            r.outcome = DecodeOutcome::InvalidPacket;
            r.message =
                textf("only allow = to be at the end, g=%d x=%lu, in[x]=%c c=%c, inlen=%lu", 3 - padding,
                      static_cast<unsigned long>(x), c, c, static_cast<unsigned long>(text.size()));
            break;
        } else {
            group = (group << 6) | static_cast<uint32_t>(kDecode[c]);
        }
        if (++symbols == 4) {
            // Padding signs added no bits, so the group is shifted into place here: TWE= becomes
            // 0x4D6100 and yields two bytes, 4D 61.
            group <<= 6 * padding;
            int bytes = 3 - padding;
            for (int k = 0; k < bytes; ++k)
                if (!emit(static_cast<uint8_t>(group >> (16 - 8 * k))))
                    return r;
            symbols = 0;
            group = 0;
            if (padding > 0)
                padding = 3; // no group may follow the padded one
        }
    }
    // A group left unfinished at the end, such as TWF without its padding sign, makes the text
    // invalid even though earlier groups were written.
    if (r.outcome == DecodeOutcome::Ok && symbols != 0) {
        r.outcome = DecodeOutcome::InvalidPacket;
        r.message = textf("y=%lu, g=%d, z=%lu outlen=%lu", static_cast<unsigned long>(symbols), 3 - padding,
                          static_cast<unsigned long>(text.size()), static_cast<unsigned long>(r.length));
    }
    if (r.outcome == DecodeOutcome::InvalidPacket)
        stallmond::logAlways(r.message);
    return r;
}

} // namespace Faultscribe
