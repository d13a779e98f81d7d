// Reading the system log back as records.
#include <foundation/log_store.h>

#include "log_store_query.h"

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/log.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace platform::log::store {

namespace {

// Reads the system log file from start to end and turns its lines back into records. searchForward
// cuts the bytes into lines and feeds them to a RecordParser, which holds one pending record until
// the next record begins, because continuation lines may still extend it. Finished records are
// tested against the query and then handed to the visitor, which can stop the search. The parser's
// finish has to be called after the last line, or the last record is lost. This constant lets
// Record::value return a reference when a key is unknown.
const std::optional<std::string> kNone;

// "Jan  1 00:00:00" into its parts; none unless it has that shape.
bool dateParts(std::string_view date, struct tm &parts) {
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The length check comes first, as the fixed positions below are read without further bounds
    // checks.
    if (date.size() != 15 || date[3] != ' ' || date[6] != ' ' || date[9] != ':' || date[12] != ':')
        return false;
    int month = -1;
    for (int m = 0; m < 12; ++m)
        if (date.substr(0, 3) == months[m])
            month = m;
    auto digit = [&](size_t at) { return date[at] >= '0' && date[at] <= '9' ? date[at] - '0' : -1; };
    // Days below ten are padded with a space: in "Jan  1" the tens count as 0 and the day becomes
    // 0 * 10 + 1 = 1.
    int dayTens = date[4] == ' ' ? 0 : digit(4);
    int values[] = {dayTens, digit(5), digit(7), digit(8), digit(10), digit(11), digit(13), digit(14)};
    for (int v : values)
        if (v < 0)
            return false;
    parts = {};
    parts.tm_mon = month;
    parts.tm_mday = values[0] * 10 + values[1];
    parts.tm_hour = values[2] * 10 + values[3];
    parts.tm_min = values[4] * 10 + values[5];
    parts.tm_sec = values[6] * 10 + values[7];
    // Lets mktime work out whether daylight saving time applies on that date.
    parts.tm_isdst = -1;
    // An unknown month is still -1 here and fails; second 60 is accepted for a leap second.
    return month >= 0 && parts.tm_mday >= 1 && parts.tm_mday <= 31 && parts.tm_hour < 24 &&
           parts.tm_min < 60 && parts.tm_sec < 61;
}

// The record a line starts, or none for a line of another shape.
std::optional<Record> recordOf(std::string_view line, std::string_view &date) {
    // 15 characters of date and a space. The date text itself is not checked here; a bad one gives
    // a record without a time.
    if (line.size() < 16 || line[15] != ' ')
        return std::nullopt;
    date = line.substr(0, 15);
    std::string_view rest = line.substr(16);
    size_t close = rest.find("] <");
    if (close == std::string_view::npos)
        return std::nullopt;
    // Searches backwards from the end of the pid, so a sender may contain brackets: "a[b][42] <"
    // gives sender "a[b]" and pid "42".
    size_t open = rest.rfind('[', close);
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string_view pid = rest.substr(open + 1, close - open - 1);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::string_view tail = rest.substr(close + 3);
    size_t levelEnd = tail.find(">: ");
    if (levelEnd == std::string_view::npos)
        return std::nullopt;
    Record record;
    record.sender = std::string(rest.substr(0, open));
    record.pid = std::string(pid);
    record.level = std::string(tail.substr(0, levelEnd));
    record.message = std::string(tail.substr(levelEnd + 3));
    return record;
}

// All conditions must hold, so a query without any accepts every record. A missing field fails its
// condition; a match other than Equal only asks that the field be there.
bool holds(const Record &record, const Query &query) {
    for (const auto &condition : query.conditions) {
        const auto &value = record.value(condition.key);
        if (!value)
            return false;
        if (condition.match == Match::Equal && *value != condition.value)
            return false;
    }
    return true;
}

} // namespace

const std::optional<std::string> &Record::value(std::string_view key) const {
    if (key == kTimeKey)
        return time;
    if (key == kSenderKey)
        return sender;
    if (key == kPIDKey)
        return pid;
    if (key == kLevelKey)
        return level;
    if (key == kMessageKey)
        return message;
    return kNone;
}

Value Record::dictionary() const {
    Value::Dictionary out;
    // Absent fields get no key at all, rather than an empty value.
    for (const char *key : {kTimeKey, kSenderKey, kPIDKey, kLevelKey, kMessageKey})
        if (const auto &v = value(key))
            out.insert_or_assign(key, Value(*v));
    return Value(std::move(out));
}

RecordParser::RecordParser(Date now) : now_(now) {}

// Turns the log's date, which has no year, into Unix seconds as text, or none if it cannot be
// read. That failure is remembered for the same date as well.
std::optional<std::string> RecordParser::timeOf(std::string_view date) {
    // Records come many to a second: the last date's time is kept.
    if (date == lastDate_)
        return lastTime_;
    lastDate_ = std::string(date);
    lastTime_.reset();
    struct tm parts {};
    if (!dateParts(date, parts))
        return lastTime_;
    time_t nowSeconds = static_cast<time_t>(now_.unixSeconds());
    struct tm current {};
    ::localtime_r(&nowSeconds, &current);
    // The current year is tried first. On January 2, "Dec 31 23:00:00" would lie almost a year
    // ahead, so the year before is used; up to one day ahead is accepted as it is.
    parts.tm_year = current.tm_year;
    // mktime rewrites its argument, so it works on a copy and `parts` stays usable for the second
    // try.
    struct tm copy = parts;
    time_t t = ::mktime(&copy);
    if (t != static_cast<time_t>(-1) && t > nowSeconds + 86400) {
        copy = parts;
        copy.tm_year -= 1;
        t = ::mktime(&copy);
    }
    if (t != static_cast<time_t>(-1))
        lastTime_ = std::to_string(static_cast<long long>(t));
    return lastTime_;
}

void RecordParser::line(std::string_view text, const std::function<void(Record &)> &done) {
    // A tab continues the pending record, and the line break that the writer put before it is
    // restored. With nothing pending, the line becomes a plain record and keeps its tab.
    if (!text.empty() && text.front() == '\t' && pending_) {
        pending_->message->append("\n").append(text.substr(1));
        return;
    }
    // Any other line starts a new record, which shows that the pending one is complete.
    finish(done);
    std::string_view date;
    if (auto record = recordOf(text, date)) {
        record->time = timeOf(date);
        pending_ = std::move(record);
        return;
    }
    // A line of another shape is kept with only its message set, so later continuation lines can
    // still be appended.
    Record plain;
    plain.message = std::string(text);
    pending_ = std::move(plain);
}

void RecordParser::finish(const std::function<void(Record &)> &done) {
    if (!pending_)
        return;
    // Moved out and cleared before the callback, so the parser holds nothing pending while it
    // runs.
    Record record = std::move(*pending_);
    pending_.reset();
    done(record);
}

Status detail::searchForward(const Query &query, const std::function<bool(const Record &)> &visit) {
    // Done before opening, because the search sees only what is already in the file.
    flushSystemLog();
    auto opened = device::openFile("/var/log/system.log", O_RDONLY | O_CLOEXEC);
    // No log file yet counts as an empty log, not as a failure.
    if (!opened.ok())
        return opened.error().code() == ENOENT ? Status() : Status(opened.error());
    int fd = *opened;
    RecordParser parser(Clock::now());
    bool stopped = false;
    auto hand = [&](Record &record) {
        // Once the visitor returns false, later records are ignored.
        if (!stopped && holds(record, query) && !visit(record))
            stopped = true;
    };
    std::string buffer;
    std::vector<char> chunk(64 * 1024);
    int error = 0;
    while (!stopped) {
        ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        buffer.append(chunk.data(), static_cast<size_t>(got));
        size_t at = 0;
        // Only complete lines are parsed: a chunk ending in "a\nb" hands over "a" and keeps "b"
        // for the next read.
        for (size_t end; !stopped && (end = buffer.find('\n', at)) != std::string::npos; at = end + 1)
            parser.line(std::string_view(buffer).substr(at, end - at), hand);
        // The views given to the parser point into the buffer, so the used part is erased only
        // after the loop.
        buffer.erase(0, at);
    }
    ::close(fd);
    // The last line may lack its line break.
    if (!stopped && !buffer.empty())
        parser.line(buffer, hand);
    if (!stopped)
        parser.finish(hand);
    // Reported after the records read before the error have been visited.
    if (error)
        return Error::posix(error, "/var/log/system.log");
    return {};
}

} // namespace platform::log::store
