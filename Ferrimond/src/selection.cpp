// Gathering a job's logs: group 10 through one descriptor of the crash-log folder (each candidate
// opened once, without following a link, for its status, its first line and its attributes), group 20
// by a walk of the folder and its subfolders; the allow list of report types; the crash mover.
#include <Ferrimond/constants.h>
#include <Ferrimond/log.h>
#include <Ferrimond/proxied_device.h>

#include "log_probe.h"

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/directory_reader.h>
#include <foundation/files.h>
#include <foundation/preferences.h>
#include <xpc/connection.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

using platform::Value;

namespace ferrimond {

namespace {

// Fills logList_ with dictionaries that describe a job's log files, in one of two ways.
// gatherGroup10 is selective: it judges extension, first line, size and age, retires what fails,
// moves files already in flight into pending_ and stops at a limit. gatherGroup20 lists regular
// files whatever their kind and uses the first-line check just to choose a retirement strategy.
// Both rely on getEffectiveExtensionOf and verdictOfFirstLine, and the latter consults the cached
// allowed_ set. The crash mover request touches none of these lists; it blocks its caller until a
// reply or the time limit.
constexpr uint64_t kSizeLimit = 1048576;
// Sizes are in bytes, so this is 20 MiB against 1 MiB for other logs; the two times below are in
// seconds, 30 days and one day.
constexpr uint64_t kAnonSizeLimit = 20971520;
constexpr double kAgeLimit = 2592000;
constexpr double kInFlightWindow = 86400;
constexpr size_t kGroup10Limit = 100;

bool endsWith(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool submittable(const std::string &extension) {
    return extension == "ips" || extension == "metriclog" || extension == "anon";
}

// Closes the descriptor on every way out of the scope. It must not be copied, since both copies
// would close the same number.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

// Looks through one trailing "synced" to the extension beneath: "a.ips.synced" gives "ips", while
// "a.synced" gives an empty string. A name whose only dot comes first, such as ".ips", has no
// extension.
std::string SRXProxiedDevice::getEffectiveExtensionOf(const std::string &path) {
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    auto extension = [](const std::string &n) {
        size_t dot = n.rfind('.');
        return dot == std::string::npos || dot == 0 ? std::string() : n.substr(dot + 1);
    };
    std::string e = extension(name);
    // The 7 is the length of ".synced". The subtraction cannot wrap, because an extension is found
    // only when at least one character precedes the dot.
    if (e == "synced")
        e = extension(name.substr(0, name.size() - 7));
    return e;
}

bool SRXProxiedDevice::isFileReasonable(const std::string &path, int64_t size, double age) {
    const uint64_t limit = endsWith(path, ".pll.anon") ? kAnonSizeLimit : kSizeLimit;
    // The sign test comes first so that a negative size is not cast to a huge unsigned one. A size
    // equal to the limit passes, an age equal to the limit does not, and a negative age, from a
    // modification time in the future, passes.
    return size > 0 && static_cast<uint64_t>(size) <= limit && age < kAgeLimit;
}

// Built on first use and kept in allowed_, so a later change to the preferences has no effect
// while that set exists. The reference returned points into the member.
const std::set<std::string> &SRXProxiedDevice::allowedTypes() {
    if (!allowed_) {
        allowed_ =
            std::set<std::string>{"109", "115", "156", "165", "176", "184", "185", "188", "193", "198"};
        platform::preferences::synchronize(kDaDomain);
        std::optional<Value> disabled = platform::preferences::copyValue("disabledLogs", kFerrimondDomain);
        // The second domain is a fallback and is not merged: an array in the first one, even an
        // empty one, hides it.
        if (!disabled || !disabled->isArray())
            disabled = platform::preferences::copyValue("disabledLogs", kDaDomain);
        if (disabled && disabled->isArray())
            for (const auto &type : *disabled->asArray())
                if (const auto *text = type.asText())
                    allowed_->erase(*text);
    }
    return *allowed_;
}

// Unreadable and Reject must stay distinct, because gatherGroup10 leaves an unreadable file where
// it is but retires a rejected one.
LogVerdict SRXProxiedDevice::verdictOfFirstLine(const FirstLine &line, const std::string &path) {
    if (line.readError != 0) {
        logf(kError, "failed[%d] to open %@", line.readError, path);
        return LogVerdict::Unreadable;
    }
    // This comes before the internal-install test, so a line without a report type is rejected on
    // internal installs too. A reason other than "missing" or "bad:" is rejected without a log
    // entry.
    if (!line.bugType) {
        if (line.why == "missing")
            logf(kWarning, "Logfile '%@' rejected for submission: missing metadata (or fread errno %d)", path,
                 0);
        else if (line.why.rfind("bad:", 0) == 0)
            logf(kWarning, "Logfile '%@' rejected for submission: bad metadata (or json error %@)", path,
                 line.why.substr(4));
        return LogVerdict::Reject;
    }
    // An internal install accepts whatever type was read, listed or not.
    if (allowedTypes().count(*line.bugType) || metadata_.isInternalInstall())
        return LogVerdict::Accept;
    return LogVerdict::Reject;
}

LogVerdict SRXProxiedDevice::isIpsWhitelisted(const std::string &path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOFOLLOW makes it
    // fail when the last path component is a symbolic link.
    auto fd = platform::device::openFile(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (!fd.ok()) {
        logf(kError, "failed[%d] to open %@", static_cast<int>(fd.error().code()), path);
        return LogVerdict::Unreadable;
    }
    FileCloser closer{*fd};
    struct stat st {};
    // The type is checked on the open descriptor, not the path, so the file tested is the one
    // whose line is then read. Both failures are logged as EINVAL.
    if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        logf(kError, "failed[%d] to open %@", EINVAL, path);
        return LogVerdict::Unreadable;
    }
    return verdictOfFirstLine(readFirstLine(*fd), path);
}

// Candidates pass through in batches: the name decides which are probed, then the probe results
// decide which are skipped, retired, noted as in flight or listed. If the folder cannot be opened,
// logList_ and pending_ stay as they were.
void SRXProxiedDevice::gatherGroup10() {
    const std::string &folder = folders_.crashLogFolder;
    const double now = platform::Clock::now().secondsSinceReferenceDate;
    const double cutoff = now - kInFlightWindow;
    auto pathFd = platform::device::openNoFollow(folder);
    if (!pathFd.ok()) {
        logf(kError, "cannot read %@: %@", folder, pathFd.error());
        return;
    }
    auto folderFd = platform::files::openFolderAt(*pathFd);
    ::close(*pathFd);
    if (!folderFd.ok()) {
        logf(kError, "cannot read %@: %@", folder, folderFd.error());
        return;
    }
    platform::files::DirectoryReader reader(*folderFd, folder, platform::files::EntryStatus::None);
    // Files in flight join the pending dictionary (a sorted array) in one sort after the walk, the
    // pending entries first, so a tracker seen in the walk wins, the last seen of a repeated one.
    Value::Dictionary::Entries inFlight;
    std::vector<platform::files::DirectoryEntry> batch;
    std::vector<LogProbe> probes;
    bool full = false;
    // A failed read ends the walk just as an empty batch does, and what was gathered up to then is
    // still merged and sorted below.
    while (!full && reader.next(batch).ok() && !batch.empty()) {
        // Without this, the files of the previous batch would be judged and listed again.
        probes.clear();
        for (auto &item : batch) {
            if (item.type != platform::files::FileType::Regular)
                continue;
            const std::string extension = getEffectiveExtensionOf(item.name);
            if (!submittable(extension)) {
                logf(kDebug, "skipping non-submittable file: %@", folder + "/" + item.name);
                continue;
            }
            LogProbe &probe = probes.emplace_back();
            // The name is moved out of the entry, so the extension has to be worked out and the
            // skip logged before this point.
            probe.name = std::move(item.name);
            probe.wantsFirstLine = extension == "ips";
        }
        probeLogs(reader.descriptor(), probes, cutoff);
        for (const auto &probe : probes) {
            const std::string path = folder + "/" + probe.name;
            // A file that cannot be opened stays in place and is not retired, so a passing error
            // does not cost the log.
            if (probe.openError != 0) {
                logf(kError, "failed[%d] to open %@", probe.openError, path);
                continue;
            }
            if (!probe.regular)
                continue;
            // Of the three submittable extensions, "ips" alone is judged by its first line;
            // "metriclog" and "anon" go straight to the size and age test.
            if (probe.wantsFirstLine) {
                LogVerdict verdict = verdictOfFirstLine(probe.firstLine, path);
                if (verdict == LogVerdict::Unreadable)
                    continue;
                if (verdict == LogVerdict::Reject) {
                    logf(kWarning, "retiring non-submittable (non-whitelisted) file: %@", path);
                    retireLogAtPath(path, 2);
                    continue;
                }
            }
            const double age = now - probe.modified;
            // This runs before the in-flight test, so a file in flight that has become too old or
            // fails the size test is retired rather than kept pending.
            if (!isFileReasonable(path, probe.size, age)) {
                logf(kWarning, "retiring non-submittable (size: %lld, age: %d days) file: %@",
                     static_cast<long long>(probe.size), static_cast<int>(age / 86400), path);
                retireLogAtPath(path, 2);
                continue;
            }
            // A file in flight is kept out of logList_ so that it is not sent twice. One without a
            // tracker is skipped without being added to pending_.
            if (probe.inFlight) {
                if (probe.tracker)
                    inFlight.emplace_back(*probe.tracker, Value(path));
                continue;
            }
            logList_.push_back(
                Value::dictionary({{"path", path}, {"retirementStrategy", 2}, {"sortby", age}}));
            // The cap applies in folder order, before the sort, so the list holds the first 100
            // that qualify and not the 100 youngest. Retired and in-flight files do not count
            // towards it.
            if (logList_.size() >= kGroup10Limit) {
                logf(kWarning, "limited file transfer to %ld logs", static_cast<long>(logList_.size()));
                // The break leaves just the inner loop; this flag stops the outer one before it
                // reads another batch.
                full = true;
                break;
            }
        }
    }
    if (!inFlight.empty()) {
        Value::Dictionary::Entries entries;
        entries.reserve(pending_.size() + inFlight.size());
        // The paths are moved out of pending_, so it must be replaced by the merged dictionary
        // straight afterwards.
        for (auto &[tracker, path] : pending_)
            entries.emplace_back(tracker, std::move(path));
        std::move(inFlight.begin(), inFlight.end(), std::back_inserter(entries));
        pending_ = Value::Dictionary::fromEntries(entries);
    }
    // Smallest age first, so the youngest log leads: ages 7200 and 60 come out as 60, 7200. Equal
    // ages keep their folder order.
    std::stable_sort(logList_.begin(), logList_.end(), [](const Value &a, const Value &b) {
        return a["sortby"].asDouble().value_or(0) < b["sortby"].asDouble().value_or(0);
    });
}

void SRXProxiedDevice::gatherGroup20() {
    // Appended only when it is a regular file: its absence must not abandon the job.
    if (auto general = platform::files::attributesOfLink(folders_.generalLog);
        general.ok() && general->type == platform::files::FileType::Regular)
        logList_.push_back(Value::dictionary({{"path", folders_.generalLog}}));
    const std::string &folder = folders_.crashLogFolder;
    // If this fails, the general log added above stays in the list.
    auto items = platform::files::enumerate(folder);
    if (!items.ok()) {
        logf(kError, "cannot read %@: %@", folder, items.error());
        return;
    }
    for (const auto &relative : *items) {
        const std::string path = folder + "/" + relative;
        auto attributes = platform::files::attributesOfLink(path);
        if (!attributes.ok() || attributes->type != platform::files::FileType::Regular)
            continue;
        const std::string extension = getEffectiveExtensionOf(relative);
        // Zero is the value for files that are listed without being submittable, including an
        // "ips" file that was rejected or could not be read. Nothing is retired here, and neither
        // size, age nor a count limits the list.
        int64_t strategy = 0;
        if (extension == "metriclog" || extension == "anon" ||
            (extension == "ips" && isIpsWhitelisted(path) == LogVerdict::Accept))
            strategy = 2;
        // The subfolder is kept relative to the crash-log folder: "a/b/x.ips" gives "a/b", and
        // "x.ips" gives an empty string.
        size_t slash = relative.rfind('/');
        logList_.push_back(Value::dictionary(
            {{"path", path},
             {"retirementStrategy", strategy},
             {"subdir", slash == std::string::npos ? std::string() : relative.substr(0, slash)}}));
    }
}

// The outcome is just logged and not returned, so a caller cannot tell a failed move from a good
// one.
void SRXProxiedDevice::runCrashMoverServiceWithOption(bool option) {
    auto connection = platform::xpc::Connection::create(kCrashMoverService);
    if (!connection) {
        logf(kError, "%s", "crash_mover service FAILED to connect");
        return;
    }
    // Installed before resume so that no event arrives without a handler. Invalid and Interrupted
    // are left out of this log; an error on the request itself is reported from the reply below.
    connection->setEventHandler([](const platform::xpc::Event &event) {
        if (auto error = event.error(); error && *error != platform::xpc::ConnectionError::Invalid &&
                                        *error != platform::xpc::ConnectionError::Interrupted)
            logf(kError, "crash_mover service FAILED on setup: %s", platform::xpc::errorDescription(*error));
    });
    connection->resume();
    Value extensions =
        option ? Value::array({"ips", "metriclog", "PLSQL", "gz"}) : Value::array({"ips", "metriclog"});
    platform::xpc::Message request;
    request.set("Extensions", extensions);
    // The mover's work is bounded so that a silent mover cannot stall the job for ever.
    platform::xpc::Event reply = connection->sendWithReplySync(request, platform::seconds(60));
    // Cancelled before the reply is examined, so that every outcome below leaves the connection
    // closed.
    connection->cancel();
    if (auto error = reply.error()) {
        logf(kError, "crash_mover service FAILED with XPC error: %s",
             platform::xpc::errorDescription(*error));
        return;
    }
    if (const auto *message = reply.message()) {
        if (auto success = message->boolean("Success"))
            logf(kInfo, "crash_mover service %s", *success ? "succeeded" : "FAILED");
        else
            logf(kError, "%s", "crash_mover service returned ambiguous response, assuming failure");
    }
}

} // namespace ferrimond
