// Filler, Base64, Base16 and digests of the encryption unit. Base64 is table-driven so that
// megabyte buffers (certificates, tickets, benchmarks) cost one pass.
#include "ZTFEncryption.h"
#include <foundation/text.h>

#include "ZTFLog.h"

#include <security/digest.h>
#include <security/random.h>

#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace security = platform::security;
using platform::Data;

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kNotInAlphabet = -1;

constexpr std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> table{};
    for (auto &entry : table)
        entry = kNotInAlphabet;
    for (int i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
    return table;
}
constexpr std::array<int8_t, 256> kDecodeTable = makeDecodeTable();

// The group tables and the 8-byte loads below lay bytes out in memory order.
static_assert(std::endian::native == std::endian::little);

// The four characters of a group, each looked up already in its place among the group's three bytes
// (in memory order), so that a group is four lookups ORed together and one store. A character outside
// the alphabet sets the top byte, which no valid group touches.
constexpr uint32_t kNotInGroup = 0xFF000000u;
using QuadTable = std::array<uint32_t, 256>;
constexpr QuadTable makeQuadTable(int position) {
    QuadTable table{};
    for (unsigned c = 0; c < 256; ++c) {
        int8_t v = kDecodeTable[c];
        if (v < 0) {
            table[c] = kNotInGroup;
            continue;
        }
        uint32_t bits = static_cast<uint32_t>(v) << (18 - 6 * position); // of the group's 24, first byte high
        table[c] = (bits >> 16 & 0xFF) | (bits >> 8 & 0xFF) << 8 | (bits & 0xFF) << 16;
    }
    return table;
}
struct QuadTables {
    QuadTable t[4];
};
constexpr QuadTables kQuadTables = {{makeQuadTable(0), makeQuadTable(1), makeQuadTable(2), makeQuadTable(3)}};

uint32_t quadBytes(const unsigned char *in) {
    return kQuadTables.t[0][in[0]] | kQuadTables.t[1][in[1]] | kQuadTables.t[2][in[2]] |
           kQuadTables.t[3][in[3]];
}

// Every 12-bit value as its two alphabet characters: a group of three bytes is two lookups.
std::array<uint16_t, 4096> makePairTable() {
    std::array<uint16_t, 4096> table{};
    for (unsigned v = 0; v < 4096; ++v) {
        char pair[2] = {kBase64Alphabet[v >> 6], kBase64Alphabet[v & 0x3F]};
        std::memcpy(&table[v], pair, 2);
    }
    return table;
}
const std::array<uint16_t, 4096> kPairTable = makePairTable();

uint64_t bigEndian64(const uint8_t *in) {
    uint64_t word;
    std::memcpy(&word, in, 8);
    return __builtin_bswap64(word);
}

security::Bytes textBytes(std::optional<std::string_view> text) {
    return text ? security::bytesOf(*text) : security::Bytes{};
}

} // namespace

void ZTFMakeRandomString(uint8_t *area, size_t count) {
    if (count == 0 || area == nullptr)
        return;
    // Filler comes from the secure generator; a generator failure leaves r = 0 (still valid filler).
    std::vector<uint32_t> draws(count, 0);
    (void)security::copyRandomBytes(
        std::span<uint8_t>(reinterpret_cast<uint8_t *>(draws.data()), draws.size() * sizeof(uint32_t)));
    for (size_t i = 0; i < count; ++i) {
        uint8_t c = static_cast<uint8_t>(46 + draws[i] % 40);
        area[i] = c == 58 ? 59 : c;
    }
}

std::optional<std::string> ZTFEncodeBase64(std::optional<ZTFBytes> data) {
    std::string out;
    if (!ZTFEncodeBase64(data, out))
        return std::nullopt;
    return out;
}

bool ZTFEncodeBase64(std::optional<ZTFBytes> data, std::string &out) {
    // `out` keeps its size until the result is known: resizing it from empty would fill it all again.
    if (!data) {
        ZTF_LOG_ERROR("Invalid parameter!");
        out.clear();
        return false;
    }
    if (data->empty()) {
        ZTF_LOG_ERROR("Failed to encode!");
        out.clear();
        return false;
    }
    const uint8_t *in = data->data();
    size_t length = data->size();
    out.resize((length + 2) / 3 * 4);
    char *o = out.data();
    size_t i = 0;
    // Six bytes (two groups) a step, read as one 8-byte word: four pair lookups, one 8-byte store.
    for (; i + 8 <= length; i += 6) {
        uint64_t word = bigEndian64(in + i);
        uint64_t chars = uint64_t(kPairTable[word >> 52]) | uint64_t(kPairTable[(word >> 40) & 0xFFF]) << 16 |
                         uint64_t(kPairTable[(word >> 28) & 0xFFF]) << 32 |
                         uint64_t(kPairTable[(word >> 16) & 0xFFF]) << 48;
        std::memcpy(o, &chars, 8);
        o += 8;
    }
    for (; i + 3 <= length; i += 3) {
        uint32_t group = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        std::memcpy(o, &kPairTable[group >> 12], 2);
        std::memcpy(o + 2, &kPairTable[group & 0xFFF], 2);
        o += 4;
    }
    if (length - i == 1) {
        uint32_t group = uint32_t(in[i]) << 16;
        *o++ = kBase64Alphabet[group >> 18];
        *o++ = kBase64Alphabet[(group >> 12) & 0x3F];
        *o++ = '=';
        *o++ = '=';
    } else if (length - i == 2) {
        uint32_t group = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
        *o++ = kBase64Alphabet[group >> 18];
        *o++ = kBase64Alphabet[(group >> 12) & 0x3F];
        *o++ = kBase64Alphabet[(group >> 6) & 0x3F];
        *o++ = '=';
    }
    return true;
}

std::optional<Data> ZTFDecodeBase64(std::optional<std::string_view> text) {
    Data out;
    if (!ZTFDecodeBase64(text, out))
        return std::nullopt;
    return out;
}

bool ZTFDecodeBase64(std::optional<std::string_view> text, Data &out) {
    if (!text) {
        ZTF_LOG_ERROR("Invalid parameter!");
        out.clear();
        return false;
    }
    if (text->empty()) {
        out.clear();
        return true;
    }
    // Room for every group plus the spare byte that the fast path's 4-byte stores write past a group.
    out.resize(text->size() / 4 * 3 + 3);
    uint8_t *o = out.data();
    uint32_t group = 0;
    size_t pending = 0;
    size_t last = 0; // the value of the last alphabet character the scan took (padding checks it)
    const unsigned char *in = reinterpret_cast<const unsigned char *>(text->data());
    const size_t length = text->size();
    size_t i = 0;
    // Fast path over whole groups of four alphabet characters, two groups a step; anything else (a
    // blank, a line break, padding) drops to the scan below at the group where it stands.
    for (; i + 8 <= length; i += 8) {
        uint32_t first = quadBytes(in + i), second = quadBytes(in + i + 4);
        if ((first | second) & kNotInGroup)
            break;
        std::memcpy(o, &first, 4);
        std::memcpy(o + 3, &second, 4);
        o += 6;
    }
    for (; i + 4 <= length; i += 4) {
        uint32_t bytes = quadBytes(in + i);
        if (bytes & kNotInGroup)
            break;
        std::memcpy(o, &bytes, 4);
        o += 3;
    }
    for (; i < length; ++i) {
        unsigned char c = in[i];
        int8_t v = kDecodeTable[c];
        if (v == kNotInAlphabet)
            continue;
        last = static_cast<size_t>(v);
        group = (group << 6) | static_cast<uint32_t>(v);
        if (++pending == 4) {
            *o++ = static_cast<uint8_t>(group >> 16);
            *o++ = static_cast<uint8_t>(group >> 8);
            *o++ = static_cast<uint8_t>(group);
            group = 0;
            pending = 0;
        }
    }
    if (text->back() == '=') {
        bool padded = (pending == 2 && (last & 0x0F) == 0) || (pending == 3 && (last & 0x03) == 0);
        if (!padded) {
            ZTF_LOG_ERROR("Failed to decode!");
            out.clear();
            return false;
        }
    }
    if (pending == 2) {
        *o++ = static_cast<uint8_t>(group >> 4);
    } else if (pending == 3) {
        *o++ = static_cast<uint8_t>(group >> 10);
        *o++ = static_cast<uint8_t>(group >> 2);
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return true;
}

std::optional<std::string> ZTFEncodeBase16(std::optional<ZTFBytes> data) {
    if (!data) {
        ZTF_LOG_ERROR("Invalid parameter!");
        return std::nullopt;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data->size() * 2);
    for (uint8_t b : *data) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

std::optional<Data> ZTFDecodeBase16(std::optional<std::string_view> text) {
    if (!text) {
        ZTF_LOG_ERROR("Invalid parameter!");
        return std::nullopt;
    }
    Data out;
    out.reserve(text->size() / 2 + 1);
    int high = -1;
    for (char c : *text) {
        int v = platform::hexDigitValue(c);
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>((high << 4) | v));
            high = -1;
        }
    }
    if (high >= 0)
        out.push_back(static_cast<uint8_t>(high << 4));
    return out;
}

std::string ZTFDigestAsString(ZTFBytes digest) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(digest.size() * 2);
    for (uint8_t b : digest) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

Data ZTFMD5(std::optional<std::string_view> text) { return security::md5(textBytes(text)); }
std::string ZTFMD5AsString(std::optional<std::string_view> text) { return ZTFDigestAsString(ZTFMD5(text)); }
Data ZTFSHA1(std::optional<std::string_view> text) { return security::sha1(textBytes(text)); }
std::string ZTFSHA1AsString(std::optional<std::string_view> text) { return ZTFDigestAsString(ZTFSHA1(text)); }
Data ZTFSHA256(ZTFBytes data) { return security::sha256(data); }
std::string ZTFSHA256AsString(ZTFBytes data) { return ZTFDigestAsString(ZTFSHA256(data)); }

// A finished context starts over, so a second Final gives the digest of nothing fed since.
class ZTFSHA1Context {
public:
    security::Digest digest{security::DigestAlgorithm::SHA1};
};

std::shared_ptr<ZTFSHA1Context> ZTFSHA1Init() { return std::make_shared<ZTFSHA1Context>(); }

void ZTFSHA1Update(const std::shared_ptr<ZTFSHA1Context> &context, std::optional<ZTFBytes> data) {
    if (!context || !data) {
        ZTF_LOG_ERROR("Invalid parameters!");
        return;
    }
    context->digest.update(*data);
}

std::optional<Data> ZTFSHA1Final(const std::shared_ptr<ZTFSHA1Context> &context) {
    if (!context) {
        ZTF_LOG_ERROR("Invalid parameter!");
        return std::nullopt;
    }
    Data result = context->digest.final();
    context->digest = security::Digest(security::DigestAlgorithm::SHA1);
    return result;
}
