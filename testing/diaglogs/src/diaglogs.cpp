// Installing the log fixtures: host files read whole, dated by the platform clock in the device's
// zone, written at their device paths.
#include <testing/diaglogs.h>

#include <foundation/clock.h>
#include <foundation/date_format.h>
#include <foundation/files.h>
#include <foundation/path.h>
#include <foundation/process.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testing_diaglogs {

namespace {

constexpr double kSecondsPerDay = 86400;

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The length of "@<n>d" at `at` (an optional sign, digits, "d"); 0 when there is none.
size_t offsetLength(std::string_view text, size_t at) {
    size_t i = at + 1;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    if (i == digits || i - digits > 5 || i >= text.size() || text[i] != 'd')
        return 0;
    return i + 1 - at;
}

} // namespace

std::string logsFolder() { return DIAGLOGS_DIR; }

std::string datedText(std::string_view text, platform::Date now) {
    const platform::TimeZone zone =
        platform::TimeZone::named(platform::process::timeZoneName()).value_or(platform::TimeZone::utc());
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        size_t length = text[at] == '@' ? offsetLength(text, at) : 0;
        if (length == 0) {
            out.push_back(text[at++]);
            continue;
        }
        int days = std::stoi(std::string(text.substr(at + 1, length - 2)));
        platform::Date day{now.secondsSinceReferenceDate + days * kSecondsPerDay};
        out += platform::formatDate(day, "yyyy-MM-dd", platform::Locale::posix(), zone);
        at += length;
    }
    return out;
}

std::string datedText(std::string_view text) { return datedText(text, platform::Clock::now()); }

platform::Result<size_t> installLogs(std::string_view folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path top(folder);
    size_t installed = 0;
    for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file())
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof())
            return platform::Error::posix(EIO, it->path().string());
        const std::string devicePath = "/" + fs::relative(it->path(), top).generic_string();
        if (!endsWith(devicePath, ".gz"))
            bytes = datedText(bytes);
        PLATFORM_TRY(platform::files::createFolder(platform::deletingLastPathComponent(devicePath)));
        PLATFORM_TRY(platform::files::writeAtomically(devicePath, bytes));
        ++installed;
    }
    if (error)
        return platform::Error::posix(error.value(), std::string(folder));
    return installed;
}

platform::Result<size_t> installLogs() { return installLogs(logsFolder()); }

} // namespace testing_diaglogs
