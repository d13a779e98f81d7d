// Baseband dumps: the behaviour read from the device state at the request, the group written on a
// global queue once the delay has passed on the platform clock, its name made new by claiming the
// log file exclusively.
#include "baseband_dump.h"

#include "hooks.h"

#include <Telwick/telephony.h>
#include <Tessivo/fact_file.h>

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/log.h>
#include <foundation/plist.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace Telwick::detail {

namespace {

// Claims can collide only with groups of the same second; this many tries is far past any burst.
constexpr int kMaximumGroupsPerSecond = 10000;

// The cast drops the fraction of a second, so dumps at 10.2 and 10.9 seconds share a stamp and are
// told apart by their group number alone.
std::string stampFor(platform::Date date) {
    time_t t = static_cast<time_t>(date.unixSeconds());
    struct tm parts {};
    ::localtime_r(&t, &parts);
    // A stamp with a four-digit year takes 19 characters and the terminator, which fits well
    // within 32.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d-%H-%M-%S", &parts);
    return text;
}

// Loops because write may take fewer bytes than offered; the view shrinks from the front by what
// was taken. Empty input succeeds without a write.
platform::Status writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A signal that arrives before a byte is written is no failure: the same bytes are offered
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return platform::Error::posix(errno, "write baseband dump");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

} // namespace

platform::Result<std::string> writeBasebandDump(const std::string &reason) {
    PLATFORM_TRY(platform::files::createFolder(kBasebandLogsPath));
    // Read once, so that the file names and the "Date" entry agree even if the clock moves on
    // during the write.
    const platform::Date now = platform::Clock::now();
    const std::string prefix = std::string(kBasebandLogsPath) + "/log-bb-" + stampFor(now) + "-";
    for (int n = 1; n <= kMaximumGroupsPerSecond; ++n) {
        const std::string group = "log-bb-" + stampFor(now) + "-" + std::to_string(n);
        const std::string log = prefix + std::to_string(n) + "-baseband.log";
        // O_EXCL makes the creation itself the claim: of two writers after the same name, one gets
        // the file and the other sees EEXIST. Testing for the file first would leave a gap between
        // the test and the creation.
        auto fd = platform::device::openFile(log, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (!fd) {
            // Just a taken name moves on to the next number; another error ends the search at
            // once.
            if (fd.error().code() == EEXIST)
                continue;
            return fd.error();
        }
        auto written = writeAll(*fd, "Baseband state dump\nReason: " + reason + "\n");
        ::close(*fd);
        // Looked at after the close, so that a failed write does not leak the descriptor.
        PLATFORM_TRY(written);
        platform::Value stats = platform::Value::dictionary({
            {"Reason", reason},
            {"Date", platform::Value(now)},
            {"Files", platform::Value::array({group + "-baseband.log"})},
        });
        PLATFORM_TRY_ASSIGN(auto xml, platform::plist::write(stats, platform::plist::Format::XML));
        // This name needs no claim of its own: the number was won with the log file.
        PLATFORM_TRY(platform::files::writeAtomically(prefix + std::to_string(n) + "-stats.plist", xml));
        return group;
    }
    return platform::Error::posix(EEXIST, "no new baseband dump group in this second");
}

platform::Status requestBasebandDump(std::string_view reason) {
    std::string behaviour = kBasebandDumpNormal;
    double delay = kDefaultBasebandDumpDelay;
    // The defaults stand when the state cannot be read, or when a key is absent or holds another
    // kind of value.
    if (auto state = Tessivo::readFactFile(kDeviceStatePath)) {
        if (auto it = state->find(kBasebandDumpBehaviourKey); it != state->end() && it->second.isText())
            behaviour = *it->second.asText();
        // Zero is accepted and makes the dump due at once; a negative delay leaves the default of
        // 5 seconds.
        if (auto it = state->find(kBasebandDumpDelayKey); it != state->end())
            if (auto seconds = it->second.asDouble(); seconds && *seconds >= 0)
                delay = *seconds;
    }
    // Just these two texts are special. Another one, such as "Sometimes", goes on to a normal
    // dump.
    if (behaviour == kBasebandDumpRefuse)
        return platform::Error::make(kTelwickErrorDomain, kTelwickErrorRefused, "baseband dump refused");
    if (behaviour == kBasebandDumpNever)
        return {};
    // The reason is copied into the task because the caller's view may be gone when the delay is
    // over. The task holds nothing of the connection, so a release does not stop it.
    platform::Queue::global()->asyncAfter(
        platform::seconds(delay), [reason = std::string(reason), generation = dumpGeneration()] {
            // The generation was captured at the request. If it was 3 and cancelPendingDumps() has
            // since made it 4, the task ends without writing.
            if (generation != dumpGeneration())
                return;
            auto group = writeBasebandDump(reason);
            // The request was answered long ago, so the log is the one place left to report a
            // failure.
            if (!group)
                platform::log::toSystemLog(platform::log::Level::Error, "Telwick",
                                           "baseband dump failed: " + group.error().localizedDescription());
        });
    return {};
}

} // namespace Telwick::detail
