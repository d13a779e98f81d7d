// Installing the log fixtures: host files copied to their device paths, then dated by the platform
// clock in the device's zone.
#include <testing/diaglogs.h>

#include <foundation/clock.h>
#include <foundation/date_format.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/path.h>
#include <foundation/process.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace testing_diaglogs {

namespace {

constexpr double kSecondsPerDay = 86400;

struct LogFile {
    const char *name; // in a logs folder
    const char *devicePath;
    bool folder;
};

// For a folder entry the device path is a base, to which each file's path inside the folder is
// added.
constexpr LogFile kLogFiles[] = {
    {"general.log", "/private/var/logs/CorvaneSupport/general.log", false},
    {"mobile-general.log", "/private/var/mobile/Library/Logs/CorvaneSupport/general.log", false},
    {"QuorvelEvents", "/var/log/QuorvelEvents", false},
    {"powerlogs", "/var/mobile/Library/BatteryLife/Archives", true},
};

// Matches the whole name, case included; null tells installLogs() to refuse the entry.
const LogFile *logNamed(std::string_view name) {
    for (const auto &log : kLogFiles)
        if (name == log.name)
            return &log;
    return nullptr;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The length is compared first, because the unsigned subtraction would wrap around for a text
    // shorter than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The length of "@<n>d" at `at` (an optional sign, digits, "d"); 0 when there is none.
size_t offsetLength(std::string_view text, size_t at) {
    // Expects '@' at `at` and starts after it. For "@-13d" the sign is passed, two digits are
    // read, and the result is 5.
    size_t i = at + 1;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    // At most five digits count as an offset, which keeps the later std::stoi well within int;
    // "@100000d" stays as plain text.
    if (i == digits || i - digits > 5 || i >= text.size() || text[i] != 'd')
        return 0;
    return i + 1 - at;
}

} // namespace

std::string logsFolder() { return DIAGLOGS_DIR; }

std::string datedText(std::string_view text, platform::Date now) {
    // Looked up on each call, so a change of TZ takes effect at once. A zone name that is not
    // known falls back to UTC.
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
        // Leaves out the '@' and the 'd': "@-13d" has length 5, so three characters, "-13", are
        // read. std::stoi takes a leading '+' as well.
        int days = std::stoi(std::string(text.substr(at + 1, length - 2)));
        platform::Date day{now.secondsSinceReferenceDate + days * kSecondsPerDay};
        out += platform::formatDate(day, "yyyy-MM-dd", platform::Locale::posix(), zone);
        at += length;
    }
    return out;
}

std::string datedText(std::string_view text) { return datedText(text, platform::Clock::now()); }

platform::Status dateHostFile(const std::string &hostPath) {
    if (endsWith(hostPath, ".gz"))
        return {};
    std::ifstream in(hostPath, std::ios::binary);
    if (!in)
        return platform::Error::posix(ENOENT, hostPath);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // Opening with trunc empties the file, so this must come after the whole content has been
    // read. Binary mode on both streams keeps "\r\n" line ends as they are.
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << datedText(bytes);
    out.close();
    // Tested after close(), so a failure while flushing the last bytes is reported too.
    if (!out)
        return platform::Error::posix(EIO, hostPath);
    return {};
}

// Stops at the first failure and leaves the files installed so far in place; the count is given
// only on full success.
platform::Result<size_t> installLogs(std::string_view folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    size_t installed = 0;
    // A folder that cannot be opened sets error and gives an empty loop, so it is reported after
    // the loop and not as zero files.
    for (const auto &entry : fs::directory_iterator(fs::path(folder), error)) {
        const std::string name = entry.path().filename().string();
        const LogFile *log = logNamed(name);
        // The kind must fit as well as the name: a plain file called "powerlogs" is refused.
        if (!log || log->folder != entry.is_directory())
            return platform::Error::make(platform::kGeneralErrorDomain, 1, name + " is no device log");
        std::vector<fs::path> files;
        if (log->folder) {
            for (fs::recursive_directory_iterator it(entry.path(), error), end; !error && it != end;
                 it.increment(error))
                if (it->is_regular_file())
                    files.push_back(it->path());
        } else {
            files.push_back(entry.path());
        }
        for (const fs::path &file : files) {
            std::string devicePath = log->devicePath;
            // Keeps the tree's shape: "older/weekly/x.gz" in the folder lands at the same relative
            // path under the device folder.
            if (log->folder)
                devicePath += "/" + fs::relative(file, entry.path()).generic_string();
            auto host = platform::device::hostPath(devicePath);
            if (!host.ok())
                return host.error();
            fs::create_directories(fs::path(*host).parent_path(), error);
            if (!error)
                fs::copy_file(file, *host, fs::copy_options::overwrite_existing, error);
            if (error)
                return platform::Error::posix(error.value(), devicePath);
            // Dates the installed copy, never the source, so the fixtures keep their offsets for
            // the next run.
            PLATFORM_TRY(dateHostFile(*host));
            ++installed;
        }
    }
    if (error)
        return platform::Error::posix(error.value(), std::string(folder));
    return installed;
}

platform::Result<size_t> installLogs() { return installLogs(logsFolder()); }

} // namespace testing_diaglogs
