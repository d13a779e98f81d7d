// The system log store: the records of the system log ("/var/log/system.log", as log.h writes it),
// read back in the order they were written, each as the keys "Time" (seconds since 1970, as decimal
// text), "Sender", "PID", "Level" and "Message", and chosen by conditions on their keys.
//
// Invariants:
// - A line "<date> <sender>[<pid>] <<Level>>: <text>" is one record; the lines after it that begin
//   with a tab continue its message (a line break, then the line without the tab). Any other line
//   is a record of its own that holds only a "Message" (the whole line).
// - The date of a line carries no year: it is taken in the local time zone in the current year of
//   the platform clock, or in the year before when that would be more than a day ahead of now.
// - Records written before the query are all seen (the writer is flushed first); the file is read
//   as it grows, a chunk at a time, never whole.
// - A missing system log holds no records.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log::store {

inline constexpr const char *kTimeKey = "Time";
inline constexpr const char *kSenderKey = "Sender";
inline constexpr const char *kPIDKey = "PID";
inline constexpr const char *kLevelKey = "Level";
inline constexpr const char *kMessageKey = "Message";

struct Record {
    std::optional<std::string> time, sender, pid, level, message;

    // The value of a key ("Time", "Sender", "PID", "Level", "Message"), none when the record has none.
    const std::optional<std::string> &value(std::string_view key) const;
    // The record as a dictionary of texts.
    Value dictionary() const;
};

enum class Match {
    Any,   // the key is there, whatever its value
    Equal, // the key's value is the text given
};

struct Condition {
    std::string key;
    Match match = Match::Any;
    std::string value;
};

// Every condition must hold (none: every record).
struct Query {
    std::vector<Condition> conditions;
};

// Walks the matching records in order; `visit` answers false to stop early.
Status search(const Query &query, const std::function<bool(const Record &)> &visit);

// The records of system-log text (a reader of the store's format, for tests and fuzzing): `now`
// fixes the year of dates.
class RecordParser {
public:
    explicit RecordParser(Date now);
    // One line without its line break; a record that is complete is handed to `done`.
    void line(std::string_view text, const std::function<void(Record &)> &done);
    // Hands over the last record, if any.
    void finish(const std::function<void(Record &)> &done);

private:
    std::optional<std::string> timeOf(std::string_view date);

    Date now_;
    std::optional<Record> pending_;
    std::string lastDate_;
    std::optional<std::string> lastTime_;
};

} // namespace platform::log::store
