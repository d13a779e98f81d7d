// The lines of the system-log file: "<date> <sender>[<pid>]: <message>\n", the date the record's
// "Time" (seconds since 1970; missing or not a number reads 0) in the pattern "EEE MM/dd HH:mm:ss"
// of the process's locale and time zone, a missing sender or pid "(null)", the sender and the
// message as UTF-8 text (bytes that are not UTF-8 become U+FFFD).
#pragma once

#include <foundation/date_format.h>
#include <foundation/log_store.h>

#include <optional>
#include <string>

class SDQSyslogLineFormatter {
public:
    SDQSyslogLineFormatter();
    // Appends the record's line.
    void append(const platform::log::store::Record &record, std::string &out);

private:
    std::optional<platform::DateFormatter> formatter_;
    long long lastSeconds_ = 0;
    std::string lastDate_;
    bool haveLast_ = false;
};

// The record's "Time" as whole seconds: 0 when missing or not a decimal number.
long long SDQSyslogSeconds(const std::optional<std::string> &time);
// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
void SDQAppendUTF8Repaired(std::string_view text, std::string &out);
