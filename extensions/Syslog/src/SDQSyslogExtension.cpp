// Syslog: the store's records streamed into a temporary file, which is renamed into place.
#include <Syslog/SDQSyslogExtension.h>
#include <Syslog/syslog_lines.h>

#include <Sondex/log.h>

#include <foundation/clock.h>
#include <foundation/date_format.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/process.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace store = platform::log::store;

namespace {

// Written without a newline, so an empty log's file holds exactly this text.
constexpr const char *kEmptyText = "---- SYSLOG IS EMPTY ----";
// Bytes gathered before a write. The size is checked after a whole record is appended, so the
// buffer can pass this by up to one record's line.
constexpr size_t kFlushAt = 256 * 1024;

// Writes the whole buffer, going on after a short write and retrying an interrupted one. The
// buffer is emptied on success alone, which lets the caller go on appending to it.
platform::Status writeAll(int fd, std::string &buffer) {
    size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return platform::Error::posix(errno, "write");
        done += static_cast<size_t>(n);
    }
    buffer.clear();
    return {};
}

} // namespace

std::shared_ptr<SDQSyslogExtension> SDQSyslogExtension::make() {
    auto extension = std::make_shared<SDQSyslogExtension>();
    extension->setAllowUserAttachmentSelection(false);
    extension->setCanGenerateNewAttachment(false);
    return extension;
}

// An unknown zone name falls back to UTC, and a pattern that cannot be used gives an empty string.
// The last two digits are hundredths: 5.12 s past midnight ends in "00000512".
std::string SDQSyslogExtension::uniqueDateString() {
    auto zone =
        platform::TimeZone::named(platform::process::timeZoneName()).value_or(platform::TimeZone::utc());
    auto formatter = platform::DateFormatter::withPattern(
        "yyyy-MM-dd-HHmmssSS", platform::Locale{platform::process::locale()}, zone);
    return formatter.ok() ? formatter->string(platform::Clock::now()) : std::string();
}

platform::Status SDQSyslogExtension::writeSystemLog(const std::string &path) {
    // The temporary file sits beside its target, so the rename below stays within one file system
    // and readers of the final path don't meet a half-written log.
    PLATFORM_TRY_ASSIGN(std::string temporary, platform::files::makeUniqueFile(path + ".XXXXXX"));
    // Later error exits go through this, so that a failed attempt leaves no temporary file behind.
    auto fail = [&](platform::Error error) {
        (void)platform::files::removeItem(temporary);
        return error;
    };
    auto opened = platform::device::openFile(temporary, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (!opened.ok())
        return fail(opened.error());
    int fd = *opened;
    SDQSyslogLineFormatter lines;
    std::string buffer;
    bool any = false;
    platform::Status written;
    // Asks for records with any message. The callback answers false once a write has failed, and
    // `written` keeps that error for after the search.
    auto searched =
        store::search({{{store::kMessageKey, store::Match::Any, {}}}}, [&](const store::Record &record) {
            any = true;
            lines.append(record, buffer);
            if (buffer.size() >= kFlushAt)
                written = writeAll(fd, buffer);
            return written.ok();
        });
    // Tests the flag and not the buffer: the buffer is also empty when the last record has just
    // been flushed.
    if (written.ok() && !any)
        buffer = kEmptyText;
    if (written.ok())
        written = writeAll(fd, buffer);
    // The data is forced out before the rename, so the final name is not given to a file whose
    // contents are still unwritten.
    if (written.ok() && ::fsync(fd) != 0)
        written = platform::Error::posix(errno, "fsync");
    ::close(fd);
    // The write error is looked at first because it is also what makes the callback stop the
    // search.
    if (!written.ok())
        return fail(written.error());
    if (!searched.ok())
        return fail(searched.error());
    // The system's rename needs host paths. The last component is not followed, so the rename acts
    // on the names themselves and not on a link's target.
    auto from = platform::device::hostPath(temporary, platform::device::FollowLast::No);
    auto to = platform::device::hostPath(path, platform::device::FollowLast::No);
    if (!from.ok() || !to.ok())
        return fail(!from.ok() ? from.error() : to.error());
    if (::rename(from->c_str(), to->c_str()) != 0)
        return fail(platform::Error::posix(errno, path));
    return {};
}

SDQAttachmentArray SDQSyslogExtension::attachmentsWithParams(const platform::Value &) {
    std::string folder = platform::files::temporaryFolder();
    // A root folder becomes empty here, giving "/syslog…" and not "//syslog…".
    std::string path = (folder == "/" ? std::string() : folder) + "/syslog." + uniqueDateString() + ".log";
    if (auto written = writeSystemLog(path); !written.ok()) {
        SDQLog(kSDQLogFailure, "Syslog write failed: %@", written.error().localizedDescription());
        return {};
    }
    return SDQAttachmentArrayOf({SDQAttachmentItem::newAttachmentWithPath(path)});
}
