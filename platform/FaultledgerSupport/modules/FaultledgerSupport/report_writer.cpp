// The crash-report support library's stack-snapshot report writer. Each call writes one new report
// "stacks-<yyyy-MM-dd-HHmmss>[-n].ips" (local time of the platform clock; -1, -2, ... when the name
// is taken) into the system crash-log folder, unless its script "/var/db/standins/FaultledgerSupport.json"
// says {"write": false}; every call is appended to "/var/db/standins/FaultledgerSupport.jsonl". A
// report's times are the platform clock's.
#include <FaultledgerSupport/support_library.h>

#include <foundation/append_file.h>
#include <foundation/clock.h>
#include <foundation/date_format.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/format.h>
#include <foundation/json.h>
#include <foundation/process.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kFolder = "/Library/Logs/Faultledger";

// A script that is missing or does not parse gives an empty dictionary, so "write" is absent and
// the caller falls back to writing.
platform::Value script() {
    auto bytes = platform::files::readFile("/var/db/standins/FaultledgerSupport.json");
    return bytes.ok() ? platform::json::read(*bytes).valueOr(platform::Value::dictionary())
                      : platform::Value::dictionary();
}

// The code is widened to 64 bits before it is stored, so 0xFEED3333 is recorded as 4276958003 and
// not as a negative number. Folder and append results are dropped, so a failure here does not
// change what the writer returns.
void note(const char *reason, uint32_t code, uint64_t flags) {
    static auto *file = new platform::device::AppendFile();
    auto line = platform::json::write(
        platform::Value::dictionary({{"reason", platform::Value(reason ? reason : "")},
                                     {"code", platform::Value(int64_t(code))},
                                     {"flags", platform::Value::unsignedInteger(flags)}}));
    (void)platform::files::createFolder("/var/db/standins", true);
    if (line.ok())
        (void)file->append("/var/db/standins/FaultledgerSupport.jsonl", *line + "\n");
}

} // namespace

// C linkage keeps the exported name unmangled, which a lookup by kWriteFrostframeReportSymbol
// depends on. The call is noted before the script is asked, so a refused call is recorded too.
// Failures come back as errno values: ENOSPC when the script refuses, EIO for an unopened folder
// or a short write, otherwise the error from creating the file.
extern "C" int WriteFrostframeReport(const char *reason, uint32_t code, uint64_t flags) {
    note(reason, code, flags);
    if (!script()["write"].asBool().value_or(true))
        return ENOSPC;
    auto zone =
        platform::TimeZone::named(platform::process::timeZoneName()).value_or(platform::TimeZone::utc());
    // One clock reading serves both the name and the file times, so the two agree.
    const platform::Date now = platform::Clock::now();
    std::string stamp = platform::formatDate(now, "yyyy-MM-dd-HHmmss", platform::Locale::posix(), zone);
    (void)platform::files::createFolder(kFolder, true);
    auto folder = platform::device::openFile(kFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!folder.ok())
        return EIO;
    std::string text = platform::format(
        "Incident Identifier: frostframe\nReason:             %@\nCode:               0x%X\n",
        std::string(reason ? reason : ""), static_cast<int64_t>(code));
    int result = EEXIST;
    // Only EEXIST keeps the loop going: the plain name is tried first, then "-1" up to "-999".
    // O_EXCL makes the check and the creation one step, so two writers cannot take the same name.
    for (int n = 0; n < 1000 && result == EEXIST; ++n) {
        std::string name = "stacks-" + stamp + (n ? "-" + std::to_string(n) : std::string()) + ".ips";
        int fd = ::openat(*folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            result = errno;
            continue;
        }
        result = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : EIO;
        // Written "now" as the platform's clock tells it, like its name.
        const double seconds = now.unixSeconds();
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
        // The fraction of the second becomes nanoseconds: 12.25 gives tv_sec 12 and tv_nsec
        // 250000000.
        times[0].tv_nsec = times[1].tv_nsec =
            static_cast<long>((seconds - static_cast<double>(times[0].tv_sec)) * 1e9);
        ::futimens(fd, times);
        ::close(fd);
    }
    ::close(*folder);
    return result;
}
