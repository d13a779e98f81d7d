// The codes file of the trace listing: one event code per line, optional spaces or tabs, a
// hexadecimal number ("0x" allowed), spaces or tabs, and the event's name to the line's end.
//
// Invariants: a line whose code is 0 or does not fit 32 bits, or that has no name, is skipped; the
// table is sorted by code (unsigned) and looked up by binary search. A file without any line end
// after its first byte holds no codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Faultscribe {

struct TraceCode {
    uint32_t code = 0;
    std::string name;
};

class TraceCodes {
public:
    // Every line of the text; `skipped` (when given) gets the numbers (from 1) of skipped lines.
    static TraceCodes parse(std::string_view text, std::vector<size_t> *skipped = nullptr);
    // The file's codes; none with `error` set ("Failed to open code description file %s\n", ...).
    static std::optional<TraceCodes> readFile(const std::string &devicePath, std::string *error);

    // The name of a code, at most 79 characters; none when unknown.
    std::optional<std::string> name(uint32_t code) const;
    // The entry of a code, nullptr when unknown (no copy of its name).
    const TraceCode *find(uint32_t code) const;
    const std::vector<TraceCode> &codes() const { return codes_; }

private:
    std::vector<TraceCode> codes_;
};

} // namespace Faultscribe
