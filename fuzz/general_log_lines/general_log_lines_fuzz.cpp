// Fuzz target: the input is the system general log, NUL, the mobile user's general log, NUL, and
// log identifiers one per line; an empty log part leaves that log missing. The lines answered for
// the identifiers must each be a whole line of one of the logs, the header lines once and ahead of
// every record, and every record one of a requested identifier.
#include <VKRLogUtilities.h>
#include <VKRLogging.h>

#include <testing/virtual_clock.h>

#include <foundation/files.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using namespace Diagnostics;
using platform::Value;

struct Harness {
    std::string root;
    std::unique_ptr<testing_support::VirtualClockScope> clock;

    Harness() {
        root = (std::filesystem::temp_directory_path() / "general_log_lines_fuzz.XXXXXX").string();
        if (!mkdtemp(root.data()))
            std::abort();
        setenv("DEVICE_ROOT", root.c_str(), 1);
        clock = std::make_unique<testing_support::VirtualClockScope>();
        VKRLog().setMaximumLevel(0);
    }
    ~Harness() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

// Whether a line break (LF, VT, FF, CR, NEL, LS, PS) ends right before `at`, or starts at `at`.
bool breakEndsAt(std::string_view text, size_t at) {
    if (at == 0)
        return true;
    if (std::string_view("\n\v\f\r").find(text[at - 1]) != std::string_view::npos)
        return true;
    if (at >= 2 && text.substr(at - 2, 2) == "\xC2\x85")
        return true;
    return at >= 3 && (text.substr(at - 3, 3) == "\xE2\x80\xA8" || text.substr(at - 3, 3) == "\xE2\x80\xA9");
}
bool breakStartsAt(std::string_view text, size_t at) {
    if (at == text.size())
        return true;
    std::string_view rest = text.substr(at);
    return std::string_view("\n\v\f\r").find(rest[0]) != std::string_view::npos ||
           rest.starts_with("\xC2\x85") || rest.starts_with("\xE2\x80\xA8") ||
           rest.starts_with("\xE2\x80\xA9");
}

bool isWholeLineOf(std::string_view text, const std::string &line) {
    for (size_t at = text.find(line); at != std::string_view::npos; at = text.find(line, at + 1))
        if (breakEndsAt(text, at) && breakStartsAt(text, at + line.size()))
            return true;
    return false;
}

void writeOrRemove(const char *path, std::string_view bytes) {
    if (bytes.empty()) {
        (void)platform::files::removeItem(path);
        return;
    }
    (void)platform::files::createFolder(std::filesystem::path(path).parent_path().string());
    if (!platform::files::writeAtomically(path, bytes).ok())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Harness harness;
    std::string_view input(reinterpret_cast<const char *>(data), size);
    size_t first = input.find('\0');
    std::string_view system = input.substr(0, first);
    std::string_view rest = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
    size_t second = rest.find('\0');
    std::string_view mobile = rest.substr(0, second);
    std::string_view idText = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
    writeOrRemove(kVKRSystemGeneralLog, system);
    writeOrRemove(kVKRMobileGeneralLog, mobile);

    std::set<std::string> wanted;
    Value::Array ids;
    for (size_t at = 0; at <= idText.size() && !idText.empty();) {
        size_t end = std::min(idText.find('\n', at), idText.size());
        ids.emplace_back(std::string(idText.substr(at, end - at)));
        wanted.insert(std::string(idText.substr(at, end - at)));
        at = end + 1;
    }

    VKRLogUtilities logs;
    const std::vector<std::string> lines = logs.getLogLinesForLogIds(Value(std::move(ids)));
    if (wanted.empty() && (!lines.empty() || logs.fileReads() != 0))
        std::abort();
    std::set<std::string> headers;
    bool recordSeen = false;
    for (const std::string &line : lines) {
        if (line.empty() || (!isWholeLineOf(system, line) && !isWholeLineOf(mobile, line)))
            std::abort();
        if (line[0] >= '0' && line[0] <= '9') {
            recordSeen = true;
            size_t comma = line.find(',');
            if (comma == std::string::npos ||
                !wanted.count(line.substr(comma + 1, line.find(',', comma + 1) - comma - 1)))
                std::abort();
        } else if (recordSeen || !headers.insert(line).second) {
            std::abort();
        }
    }
    return 0;
}
