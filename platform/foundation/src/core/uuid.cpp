// UUID text forms and random identifiers from the kernel's random source.
#include <foundation/text.h>
#include <foundation/uuid.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

// Positions in the 36-character text, unlike the byte indexes hexText uses for the same dashes.
constexpr bool isDashPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

std::string hexText(const UUID::Bytes &bytes, const char *digits, bool dashed) {
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Two digits per byte: the dash before byte 4 lands at text position 8, the one before
        // byte 6 at 13, after 12 digits and one dash.
        if (dashed && (i == 4 || i == 6 || i == 8 || i == 10))
            out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

} // namespace

UUID UUID::random() {
    Bytes b{};
    size_t filled = 0;
    // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on from what
    // is already filled.
    while (filled < b.size()) {
        ssize_t n = getrandom(b.data() + filled, b.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // No kernel randomness means identifiers could collide; nothing sensible can go on.
            std::abort();
        }
        filled += static_cast<size_t>(n);
    }
    // The high half of byte 6 marks version 4 and the top two bits of byte 8 the standard variant:
    // 0xAB becomes 0x4B here, and 0xFF becomes 0xBF below. The other bits stay random.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    return UUID(b);
}

std::optional<UUID> UUID::fromString(std::string_view text) {
    // The fixed length bounds the writes below: 36 characters less four dashes leave 32 digits, so
    // nibble / 2 stops at 15.
    if (text.size() != 36)
        return std::nullopt;
    Bytes b{};
    size_t nibble = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (isDashPosition(i)) {
            if (text[i] != '-')
                return std::nullopt;
            continue;
        }
        int d = platform::hexDigitValue(text[i]);
        if (d < 0)
            return std::nullopt;
        // The first digit of a pair fills the high half, the second is or-ed into the low one:
        // "4f" gives 0x40, then 0x4F. This relies on b starting zeroed.
        b[nibble / 2] = static_cast<uint8_t>(b[nibble / 2] | (nibble % 2 ? d : d << 4));
        ++nibble;
    }
    return UUID(b);
}

std::string UUID::uuidString() const { return hexText(bytes_, "0123456789ABCDEF", true); }

std::string UUID::lowercaseHex() const { return hexText(bytes_, "0123456789abcdef", false); }

} // namespace platform
