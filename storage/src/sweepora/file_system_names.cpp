// Displayable names (see file_system_names.h).
#include <SweeporaSystemFiles/file_system_names.h>

#include <foundation/text.h>

#include <algorithm>
#include <cstring>

namespace SweeporaSystemFiles {

namespace {

// The length of the UTF-8 sequence a lead byte starts (1 for anything that starts none).
size_t sequenceLength(unsigned char lead) {
    // Only the lead byte is looked at, so the length is a guess that the caller still has to
    // validate. Continuation bytes fall through to 1.
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

} // namespace

std::string stringWithFileSystemRepresentation(const char *bytes, size_t length) {
    std::string_view in(bytes, length);
    if (platform::isValidUTF8(in))
        return std::string(in);
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < in.size();) {
        // The guess is cut to the bytes left, so a truncated sequence at the end is not read past.
        size_t n = std::min(sequenceLength(static_cast<unsigned char>(in[i])), in.size() - i);
        if (platform::isValidUTF8(in.substr(i, n))) {
            out.append(in.substr(i, n));
            i += n;
            continue;
        }
        // Only one byte is escaped before trying again, so a valid character right after a bad
        // byte survives: 61 FF C3 A9 becomes "a", "\xFF" and "é".
        auto b = static_cast<unsigned char>(in[i++]);
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string stringWithFileSystemRepresentation(const char *bytes) {
    return stringWithFileSystemRepresentation(bytes, std::strlen(bytes));
}

std::string appendingComponent(std::string_view parent, std::string_view name) {
    std::string out(parent);
    // An empty parent also gets the slash, so the result is then "/" plus the name.
    if (out.empty() || out.back() != '/')
        out += '/';
    out += name;
    return out;
}

} // namespace SweeporaSystemFiles
