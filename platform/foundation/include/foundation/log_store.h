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
// - The store says where it keeps its records (storeMode()); both modes serve the same records.
//   A query walks forward or backward (newest first) and stops after its limit of matches.
// - A test can hold every query before it reads (foundation/testing.h).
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

enum class Direction {
    Forward,  // oldest first
    Backward, // newest first
};

// Every condition must hold (none: every record).
struct Query {
    std::vector<Condition> conditions;
    Direction direction = Direction::Forward;
    size_t limit = 0; // at most this many matches (0: all)
};

// Walks the matching records in the query's direction; `visit` answers false to stop early.
Status search(const Query &query, const std::function<bool(const Record &)> &visit);
// The matching records in the query's direction (none when the store cannot be read).
std::vector<Record> match(const Query &query);

// Where the store keeps its records: in files (the system log, the stand-in's own way) or in memory
// (a device a test sets so).
enum class StoreMode { Memory, Files };
StoreMode storeMode();

enum class TimeStyle {
    Local, // "lcl"
    UTC,   // "utc"
};

// A record through a template: "$Key" and "$(Key)" give the key's value (nothing when the record
// lacks it), "$((Time)(J.3))" the time as "yyyy-MM-dd HH:mm:ss.SSS" in the time style,
// "$((Level)(str))" the level's name (a level given as its number 0-7 turns into its name), "$$" a
// "$". Anything else is copied as it is.
std::string formatRecord(const Record &record, std::string_view templateText, TimeStyle style);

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
