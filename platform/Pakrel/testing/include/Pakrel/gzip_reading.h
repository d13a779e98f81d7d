// Reading a gzip stream back with zlib, for tests of what the packers and the compressor write.
#pragma once

#include <zlib.h>

#include <string>

namespace Pakrel::testkit {

// The content of a gzip stream's first member, and whether the bytes are exactly one whole member.
struct Inflated {
    std::string content;
    bool oneWholeMember = false;
};

inline Inflated inflateGzip(const std::string &gz) {
    Inflated out;
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    char buffer[65536];
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out.content.append(buffer, sizeof buffer - z.avail_out);
    }
    out.oneWholeMember = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return out;
}

} // namespace Pakrel::testkit
