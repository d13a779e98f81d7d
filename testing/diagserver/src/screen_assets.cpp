#include <testing/diagserver/screen_assets.h>

#include <algorithm>
#include <cstdint>

namespace testing_diagserver::screens {
namespace {

void putBigEndian(std::string &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xff));
}

uint32_t crc32Of(const std::string &bytes) {
    uint32_t crc = 0xffffffffu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // Subtracting the low bit from zero gives all ones or all zeros, so the polynomial is
        // applied only when the bit shifted out is 1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A zlib stream of stored (uncompressed) blocks: the picture is small, so no compressor is needed.
std::string storedZlib(const std::string &raw) {
    std::string out("\x78\x01", 2);
    size_t at = 0;
    // The loop runs at least once, so empty input still gets the final block that a stream must
    // have.
    do {
        // A stored block has a 16-bit length, so 70000 bytes become blocks of 65535 and 4465. The
        // length is written low byte first, followed by its complement.
        const size_t n = std::min<size_t>(raw.size() - at, 65535);
        const bool last = at + n == raw.size();
        out.push_back(last ? '\x01' : '\x00');
        out.push_back(static_cast<char>(n & 0xff));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(~n & 0xff));
        out.push_back(static_cast<char>((~n >> 8) & 0xff));
        out += raw.substr(at, n);
        at += n;
    } while (at < raw.size());
    uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        // Reducing at every step keeps both Adler-32 sums below 65521, so they fit the two 16-bit
        // halves of the checksum.
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putBigEndian(out, (b << 16) | a);
    return out;
}

void chunk(std::string &out, const char *type, const std::string &data) {
    putBigEndian(out, static_cast<uint32_t>(data.size()));
    // The checksum covers the type and the data but not the length, which is why the length is
    // written separately.
    std::string body = std::string(type, 4) + data;
    out += body;
    putBigEndian(out, crc32Of(body));
}

} // namespace

std::string stringsTable(bool withTerms) {
    std::string table = "/* The session's texts, as the server hands them out. */\n"
                        "\"ALL_TESTS_COMPLETE\" = \"All tests complete\";\n"
                        "\"VIEW_TITLE_RUNNING\" = \"Running diagnostics\";\n"
                        "\"VIEW_TITLE_DONE\" = \"Suite finished\";\n"
                        "\"SUITE_DISPLAY\" = \"Display suite\";\n"
                        "\"SUITE_AUDIO\" = \"Audio suite\";\n";
    if (withTerms)
        table += "\"TERMS_AND_CONDITIONS\" = \"The server's terms for this device.\";\n"
                 "\"TERMS_AND_CONDITIONS_MULTI\" = \"The server's terms for all devices.\";\n";
    return table;
}

void putStrings(DiagserverStandin &server, bool withTerms) { server.setStrings(stringsTable(withTerms)); }

std::string picturePNG(int width, int height) {
    std::string raw;
    for (int y = 0; y < height; ++y) {
        // Each row starts with a filter byte, where zero means unfiltered pixels. A picture of 2
        // by 2 therefore takes 2 * (1 + 6) = 14 raw bytes.
        raw.push_back('\0');
        for (int x = 0; x < width; ++x)
            raw += std::string("\x30\x80\xd0", 3);
    }
    std::string header;
    putBigEndian(header, static_cast<uint32_t>(width));
    putBigEndian(header, static_cast<uint32_t>(height));
    // The explicit length is needed because the text contains zero bytes, which would otherwise
    // end it early.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", storedZlib(raw));
    chunk(png, "IEND", "");
    return png;
}

void putPicture(DiagserverStandin &server, const std::string &name, DigestMode mode) {
    server.putAsset(name, picturePNG(), mode);
}

std::shared_ptr<Release> holdPictures(DiagserverStandin &server, platform::Duration delay, size_t times) {
    auto held = std::make_shared<Release>();
    auto fault = Fault::delayedFor(delay);
    // The caller and the fault share this object. The fault is set on the asset route, so it
    // counts requests for any asset and not just pictures.
    fault.release = held;
    server.fault(Route::Asset, fault, times);
    return held;
}

} // namespace testing_diagserver::screens
