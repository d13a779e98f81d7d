/*
 * Turns store records into the text lines of the system-log file, appending to a buffer that the
 * caller owns and empties. Each record's time is parsed to whole seconds, formatted as a date,
 * then joined with its repaired sender and message. The formatter object keeps the last date
 * between calls, so one instance should serve a whole run of records and not be shared between
 * threads without a lock.
 */
#include <Syslog/syslog_lines.h>

#include <foundation/process.h>
#include <foundation/text.h>

#include <cerrno>
#include <cstdlib>

SDQSyslogLineFormatter::SDQSyslogLineFormatter() {
    auto zone =
        platform::TimeZone::named(platform::process::timeZoneName()).value_or(platform::TimeZone::utc());
    auto made = platform::DateFormatter::withPattern("EEE MM/dd HH:mm:ss",
                                                     platform::Locale{platform::process::locale()}, zone);
    if (made.ok())
        formatter_ = std::move(made).value();
}

long long SDQSyslogSeconds(const std::optional<std::string> &time) {
    // Twenty characters is the longest 64-bit value, "-9223372036854775808". Twenty digits without
    // a sign still get through, overflow in strtoll, set errno and read 0.
    if (!time || time->empty() || time->size() > 20)
        return 0;
    size_t start = (*time)[0] == '-' ? 1 : 0;
    if (start == time->size() || time->find_first_not_of("0123456789", start) != std::string::npos)
        return 0;
    errno = 0;
    long long seconds = std::strtoll(time->c_str(), nullptr, 10);
    return errno ? 0 : seconds;
}

void SDQAppendUTF8Repaired(std::string_view text, std::string &out) {
    if (platform::isValidUTF8(text)) {
        out.append(text);
        return;
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = bytes[i];
        // The lead byte gives the sequence's length; 0 marks a byte that cannot start one. In
        // "M\xE9l", 0xE9 claims three bytes but two remain, so that byte alone is replaced and "l"
        // is kept.
        size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (length && i + length <= text.size() && platform::isValidUTF8(text.substr(i, length))) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
}

void SDQSyslogLineFormatter::append(const platform::log::store::Record &record, std::string &out) {
    long long seconds = SDQSyslogSeconds(record.time);
    // Records of the same second reuse the formatted date. The flag is needed because lastSeconds_
    // starts at 0: a first record at time 0 would otherwise get an empty date.
    if (!haveLast_ || seconds != lastSeconds_) {
        lastSeconds_ = seconds;
        haveLast_ = true;
        lastDate_ = formatter_
                        ? formatter_->string(platform::Date::fromUnixSeconds(static_cast<double>(seconds)))
                        : std::to_string(seconds);
    }
    out.append(lastDate_).append(" ");
    if (record.sender)
        SDQAppendUTF8Repaired(*record.sender, out);
    else
        out.append("(null)");
    out.append("[");
    out.append(record.pid ? *record.pid : "(null)").append("]: ");
    SDQAppendUTF8Repaired(record.message ? *record.message : std::string(), out);
    out.append("\n");
}
